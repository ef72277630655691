// Converting names in the staging folder and moving them into the destination, relative to
// folder descriptors opened without following symbolic links, so that nothing in the
// destination is reached through a link.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "base/fd_posix.h"
#include "engine/jobs/extract_plan.h"
#include "engine/read/name_encoding.h"
#include "engine/run/move_gate.h"
#include "engine/run/staging_platform.h"
#include "tasks/pause.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

using staging::isAscii;
using staging::numbered;

int openFolderAt(int dirFd, const char* name) {
  return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in a folder, sorted so that which of two equal readings gets the number doesn't
// depend on the file system's order.
std::expected<std::vector<std::string>, std::string> namesIn(int dirFd) {
  const int own = ::dup(dirFd);
  if (own < 0) return std::unexpected(std::string(std::strerror(errno)));
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The file system has no no-replace rename.
bool noNoReplace(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// Renames without ever replacing an existing name, also one that appeared a moment ago.
int renameNoReplace(int from, const char* name, int to, const char* target) {
  if (::renameat2(from, name, to, target, RENAME_NOREPLACE) == 0) return 0;
  if (!noNoReplace(errno)) return -1;
  // A file system without the no-replace rename: a new link fails on an existing name too.
  struct stat st {};
  if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    // A folder can't be linked: a look first (only a folder this job made can race with it).
    if (::fstatat(to, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
    return ::renameat(from, name, to, target);
  }
  if (::linkat(from, name, to, target, 0) != 0) return -1;
  ::unlinkat(from, name, 0);
  return 0;
}

// Copies a regular file (or a link) from another file system under a fresh temporary name in
// `to`, the staging folders' name so that a crash leaves nothing a start-up doesn't clear;
// its name there, or empty.
std::string copyBeside(int from, const char* name, int to, const std::string& toPath) {
  struct stat st {};
  if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string temp;
  for (int attempt = 0; attempt < 100 && temp.empty(); ++attempt) {
    std::string n = std::string(staging::kPrefix) + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 6; ++i) n.push_back(kLetters[static_cast<size_t>(::random()) % 36]);
    rememberTemporary(fs::path(toPath) / n);
    if (S_ISLNK(st.st_mode)) {
      std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t got = ::readlinkat(from, name, link.data(), link.size());
      if (got < 0) return {};
      link.resize(static_cast<size_t>(got));
      if (::symlinkat(link.c_str(), to, n.c_str()) == 0) return n;
      forgetStagingFolder(fs::path(toPath) / n);
      if (errno != EEXIST) return {};
      continue;
    }
    Fd out(::openat(to, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) {
      forgetStagingFolder(fs::path(toPath) / n);
      if (errno != EEXIST) return {};
      continue;
    }
    Fd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    bool ok = in.ok();
    std::vector<char> buf(1 << 20);
    for (ssize_t got; ok && (got = ::read(in.get(), buf.data(), buf.size())) != 0;) {
      if (got < 0) {
        ok = false;
        break;
      }
      for (ssize_t done = 0; ok && done < got;) {
        const ssize_t put = ::write(out.get(), buf.data() + done, static_cast<size_t>(got - done));
        ok = put > 0;
        done += put;
      }
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(out.get(), st.st_mode & 07777) == 0 && ::futimens(out.get(), times) == 0 &&
         ::fsync(out.get()) == 0;
    if (ok) return n;
    const int err = errno;
    ::unlinkat(to, n.c_str(), 0);
    forgetStagingFolder(fs::path(toPath) / n);
    errno = err;
    return {};
  }
  return {};
}

// Moves one entry that isn't a folder to target in `to` (whose path is toPath). Overwrite
// replaces an existing name at once; otherwise an existing name is never replaced. From another
// file system the entry is copied beside its target first, so it still appears whole.
int moveEntry(int from, const char* name, int to, const std::string& toPath, const char* target,
              bool overwrite) {
  if (overwrite ? ::renameat(from, name, to, target) == 0
                : renameNoReplace(from, name, to, target) == 0)
    return 0;
  if (errno != EXDEV) return -1;
  const std::string temp = copyBeside(from, name, to, toPath);
  if (temp.empty()) return -1;
  const int moved = overwrite ? ::renameat(to, temp.c_str(), to, target)
                              : renameNoReplace(to, temp.c_str(), to, target);
  const int err = errno;
  if (moved != 0) ::unlinkat(to, temp.c_str(), 0);
  forgetStagingFolder(fs::path(toPath) / temp);
  if (moved != 0) {
    errno = err;
    return -1;
  }
  ::unlinkat(from, name, 0);
  return 0;
}

// "name_k.ext" for "name.ext", as the archiver itself names a file that keeps both.
std::string keptBoth(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
}

class Mover {
 public:
  // staging: the staging folder's path in the forms a link may name it by.
  Mover(const StagedNames& names, OnConflict conflict, std::vector<std::string> staging,
        std::string dest, MoveGate& gate)
      : names_(names),
        conflict_(conflict),
        overwrite_(conflict == OnConflict::Overwrite),
        staging_(std::move(staging)),
        dest_(std::move(dest)),
        gate_(gate) {}

  // rawWhere: the folder's path in staging, relative ("" at the top).
  void merge(int from, int to, const std::string& where, const std::string& rawWhere) {
    auto names = namesIn(from);
    if (!names) return note(where, names.error());
    std::set<std::string> used;
    for (const auto& name : *names) {
      if (cancelled || !gate_.pass()) {
        cancelled = true;
        return;
      }
      const std::string rawPath = rawWhere.empty() ? name : rawWhere + "/" + name;
      std::string target = readName(name, rawPath);
      if (!used.insert(target).second) {
        for (int k = 2;; ++k) {
          std::string next = numbered(target, k);
          if (used.insert(next).second) {
            target = std::move(next);
            break;
          }
        }
        ++report.renamed;
      }
      place(from, name, to, target, where, rawPath);
    }
  }

  MoveReport report;
  std::string firstError;
  bool cancelled = false;

 private:
  // One name as it goes into the destination.
  std::string readName(const std::string& name, const std::string& rawPath, bool count = true) {
    if (names_.asTheyAre) return name;
    const bool read = names_.wholeArchive
                          ? !isAscii(name) && !(names_.utf8Paths.contains(rawPath) && isUtf8(name))
                          : !isUtf8(name);
    if (!read) return name;
    if (auto decoded = decodeName(name, names_.encoding)) return std::move(*decoded);
    if (count) ++report.undecodable;
    return name;
  }

  // An absolute link target inside the staging folder, as the same place in the destination.
  std::optional<std::string> movedTarget(const std::string& target) {
    for (const std::string& base : staging_) {
      if (base.empty() || !target.starts_with(base)) continue;
      if (target.size() > base.size() && target[base.size()] != '/') continue;
      std::string out = dest_;
      std::string rawPath;
      size_t at = base.size();
      while (at < target.size()) {
        const size_t next = std::min(target.find('/', at + 1), target.size());
        const std::string part = target.substr(at + 1, next - at - 1);
        if (!part.empty()) {
          rawPath += (rawPath.empty() ? "" : "/") + part;
          out += "/" + readName(part, rawPath, false);
        }
        at = next;
      }
      return out;
    }
    return std::nullopt;
  }

  void note(const std::string& where, const std::string& why) {
    if (firstError.empty()) firstError = "无法放置 " + where + ": " + why;
  }

  static std::string joined(const std::string& where, const std::string& name) {
    return where.empty() ? name : where + "/" + name;
  }

  // The destination folder's path: where a copy from another file system is recorded.
  std::string pathOf(const std::string& where) const {
    return where.empty() ? dest_ : dest_ + "/" + where;
  }

  // A file (or link) at target in `to`; with KeepBoth one that meets a name takes a free one.
  void placeFile(int from, const std::string& name, int to, const std::string& target,
                 const std::string& where) {
    std::string at = target;
    for (int k = 1;; ++k) {
      if (moveEntry(from, name.c_str(), to, pathOf(where), at.c_str(), overwrite_) == 0) {
        ++report.placed;
        return;
      }
      if (errno != EEXIST) return note(joined(where, at), std::strerror(errno));
      if (conflict_ != OnConflict::KeepBoth || k > 10000) return;
      at = keptBoth(target, k);
    }
  }

  void place(int from, const std::string& name, int to, std::string target,
             const std::string& where, const std::string& rawPath) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return note(joined(where, target), std::strerror(errno));
    if (S_ISLNK(st.st_mode) && !names_.asTheyAre) {
      // The staging folder goes: a link into it must point into the destination instead.
      std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(from, name.c_str(), link.data(), link.size());
      if (n >= 0 && static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        if (auto moved = movedTarget(link)) {
          if (::unlinkat(from, name.c_str(), 0) != 0 ||
              ::symlinkat(moved->c_str(), from, name.c_str()) != 0)
            return note(joined(where, target), std::strerror(errno));
        }
      }
    }
    if (!S_ISDIR(st.st_mode)) return placeFile(from, name, to, target, where);
    // A folder the destination lacks moves in whole when nothing below it needs reading.
    if (names_.asTheyAre) {
      if (renameNoReplace(from, name.c_str(), to, target.c_str()) == 0) {
        ++report.placed;
        return;
      }
      if (errno != EEXIST && errno != EXDEV)
        return note(joined(where, target), std::strerror(errno));
    }
    bool made = ::mkdirat(to, target.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return note(joined(where, target), std::strerror(errno));
    Fd inner(openFolderAt(to, target.c_str()));
    if (!inner.ok() && !made) {
      // Something that isn't a folder (or a link) holds the name: it goes only when replacing;
      // keeping both, the folder takes a free name.
      if (conflict_ == OnConflict::Skip) return;
      if (conflict_ == OnConflict::KeepBoth) {
        for (int k = 1; !made && k <= 10000; ++k) {
          const std::string next = keptBoth(target, k);
          made = ::mkdirat(to, next.c_str(), 0700) == 0;
          if (made) target = next;
          if (!made && errno != EEXIST) return note(joined(where, next), std::strerror(errno));
        }
      } else if (::unlinkat(to, target.c_str(), 0) != 0 ||
                 ::mkdirat(to, target.c_str(), 0700) != 0) {
        return note(joined(where, target), std::strerror(errno));
      } else {
        made = true;
      }
      inner.reset(openFolderAt(to, target.c_str()));
    }
    Fd source(openFolderAt(from, name.c_str()));
    if (!inner.ok() || !source.ok()) return note(joined(where, target), std::strerror(errno));
    ++report.placed;
    merge(source.get(), inner.get(), joined(where, target), rawPath);
    if (made) {
      // A folder this extraction made gets the archive's permissions and time.
      ::fchmod(inner.get(), st.st_mode & 07777);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(inner.get(), times);
    }
  }

 private:
  const StagedNames& names_;
  OnConflict conflict_;
  bool overwrite_;
  std::vector<std::string> staging_;
  std::string dest_;
  MoveGate& gate_;
};

}  // namespace

namespace staging {

bool isRealFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool mayRemoveLeftFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool stillThere(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::expected<fs::path, std::string> makeUniqueFolder(const fs::path& dest,
                                                      const std::string& name) {
  std::string tmpl = (dest / (name + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 in one step.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("无法在 " + dest.string() +
                           " 中创建临时文件夹: " + std::strerror(errno));
  return fs::path(tmpl);
}

void rewriteLocked(const fs::path& file,
                   const std::function<std::string(const std::string&)>& edit) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok() || ::flock(fd.get(), LOCK_EX) != 0) return;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  const std::string edited = edit(text);
  if (edited == text) return;
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) return;
  for (size_t done = 0; done < edited.size();) {
    const ssize_t n = ::write(fd.get(), edited.data() + done, edited.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace staging

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, OnConflict conflict,
                                                     const MoveLimits& limits) {
  Fd from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.ok())
    return std::unexpected("无法打开临时文件夹: " + std::string(std::strerror(errno)));
  // The destination itself is the user's choice, a link to a folder included.
  Fd to(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.ok())
    return std::unexpected("无法打开解压目录 " + dest.string() + ": " + std::strerror(errno));
  MoveGate gate(limits);
  auto plain = [](const fs::path& p) {
    std::error_code ec;
    std::string s = fs::absolute(p, ec).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  std::vector<std::string> stagingForms = {plain(staging)};
  std::error_code ec;
  if (const fs::path real = fs::weakly_canonical(staging, ec); !ec && real != stagingForms[0])
    stagingForms.push_back(real.string());
  Mover mover(names, conflict, std::move(stagingForms), plain(dest), gate);
  mover.merge(from.get(), to.get(), "", "");
  if (mover.cancelled)
    return std::unexpected("已取消（已放入解压目录 " + std::to_string(mover.report.placed) +
                           " 项，其余未放入）");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

}  // namespace tdr
