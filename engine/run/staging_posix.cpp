// Converting names in the staging folder and moving them into the destination, relative to
// folder descriptors opened without following symbolic links, so that nothing in the
// destination is reached through a link.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

#include "engine/jobs/extract_plan.h"
#include "engine/read/name_encoding.h"
#include "engine/run/move_gate.h"
#include "tasks/pause.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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

// "name (k).ext" for "name.ext"; a leading dot doesn't start an extension.
std::string numbered(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

// Moves one entry that isn't a folder. Without overwrite an existing name is never replaced,
// also one that appeared a moment ago.
int moveEntry(int from, const char* name, int to, const char* target, bool overwrite) {
  if (overwrite) return ::renameat(from, name, to, target);
  if (::renameat2(from, name, to, target, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the no-replace rename: a new link fails on an existing name too.
  if (::linkat(from, name, to, target, 0) != 0) return -1;
  ::unlinkat(from, name, 0);
  return 0;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class Mover {
 public:
  // staging: the staging folder's path in the forms a link may name it by.
  Mover(const StagedNames& names, bool overwrite, std::vector<std::string> staging,
        std::string dest, MoveGate& gate)
      : names_(names),
        overwrite_(overwrite),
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
      place(from, name, to, target, where.empty() ? target : where + "/" + target, rawPath);
    }
  }

  MoveReport report;
  std::string firstError;
  bool cancelled = false;

 private:
  // One name as it goes into the destination.
  std::string readName(const std::string& name, const std::string& rawPath, bool count = true) {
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

  void place(int from, const std::string& name, int to, const std::string& target,
             const std::string& where, const std::string& rawPath) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return note(where, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      // The staging folder goes: a link into it must point into the destination instead.
      std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
      const ssize_t n = ::readlinkat(from, name.c_str(), link.data(), link.size());
      if (n >= 0 && static_cast<size_t>(n) < link.size()) {
        link.resize(static_cast<size_t>(n));
        if (auto moved = movedTarget(link)) {
          if (::unlinkat(from, name.c_str(), 0) != 0 ||
              ::symlinkat(moved->c_str(), from, name.c_str()) != 0)
            return note(where, std::strerror(errno));
        }
      }
    }
    if (!S_ISDIR(st.st_mode)) {
      if (moveEntry(from, name.c_str(), to, target.c_str(), overwrite_) != 0) {
        if (errno != EEXIST) note(where, std::strerror(errno));
      } else {
        ++report.placed;
      }
      return;
    }
    bool made = ::mkdirat(to, target.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return note(where, std::strerror(errno));
    Fd inner(openFolderAt(to, target.c_str()));
    if (!inner.ok() && !made) {
      // Something that isn't a folder (or a link) holds the name: it goes only when replacing.
      if (!overwrite_) return;
      if (::unlinkat(to, target.c_str(), 0) != 0 || ::mkdirat(to, target.c_str(), 0700) != 0)
        return note(where, std::strerror(errno));
      made = true;
      inner.reset(openFolderAt(to, target.c_str()));
    }
    Fd source(openFolderAt(from, name.c_str()));
    if (!inner.ok() || !source.ok()) return note(where, std::strerror(errno));
    ++report.placed;
    merge(source.get(), inner.get(), where, rawPath);
    if (made) {
      // A folder this extraction made gets the archive's permissions and time.
      ::fchmod(inner.get(), st.st_mode & 07777);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(inner.get(), times);
    }
  }

 private:
  const StagedNames& names_;
  bool overwrite_;
  std::vector<std::string> staging_;
  std::string dest_;
  MoveGate& gate_;
};

constexpr std::string_view kStagingPrefix = ".tdr-extract-";

// The process that made a folder named "<prefix><pid>-XXXXXX", if the name is one.
std::optional<pid_t> stagingOwner(const std::string& name) {
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  const std::string rest = name.substr(kStagingPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || rest.size() != dash + 7 ||
      rest.find_first_not_of("0123456789") != dash)
    return std::nullopt;
  const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Whether a folder named like a staging folder belongs to a process that has ended (never
// this one's).
bool ownerEnded(const std::string& name) {
  const auto pid = stagingOwner(name);
  if (!pid || *pid == ::getpid()) return false;
  return ::kill(*pid, 0) != 0 && errno == ESRCH;
}

// Removes a folder left by an ended process: only a real folder (not a link) of this user's.
void removeLeftFolder(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return;
  std::error_code rm;
  fs::remove_all(p, rm);
}

// Folders "<prefix><pid>-XXXXXX" in dest whose process has ended: left by a crash. Only real
// folders of this user's go; a running process's (this one's included) are never touched.
void removeLeftStaging(const fs::path& dest) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (ownerEnded(it->path().filename().string())) removeLeftFolder(it->path());
  }
}

// The record's file; empty: nothing is recorded.
std::mutex recordMu;
fs::path recordFile;

fs::path currentRecord() {
  std::scoped_lock lock(recordMu);
  return recordFile;
}

// Rewrites the record under an exclusive lock (other instances of the program share the run
// folder): keep says which recorded folders stay, then `add` is appended. Paths are ended by
// a NUL, which no path holds.
void editRecord(const fs::path& file, const std::function<bool(const fs::path&)>& keep,
                const fs::path& add = {}) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok() || ::flock(fd.get(), LOCK_EX) != 0) return;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) break;  // a torn last entry: dropped
    const fs::path p = text.substr(at, end - at);
    if (!p.empty() && keep(p)) kept.append(p.string()).push_back('\0');
    at = end + 1;
  }
  if (!add.empty()) kept.append(add.string()).push_back('\0');
  if (kept == text) return;
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) != 0) return;
  for (size_t done = 0; done < kept.size();) {
    const ssize_t n = ::write(fd.get(), kept.data() + done, kept.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

bool stillThere(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

void setStagingRecord(const fs::path& file) {
  std::scoped_lock lock(recordMu);
  recordFile = file;
}

void forgetStagingFolder(const fs::path& staging) {
  const fs::path file = currentRecord();
  if (file.empty() || staging.empty()) return;
  std::error_code ec;
  const fs::path whole = fs::absolute(staging, ec);
  editRecord(file, [&](const fs::path& p) { return p != whole && stillThere(p); });
}

void removeRecordedStaging(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  editRecord(file, [](const fs::path& p) {
    // Only what is named like a staging folder is ever touched; anything else is dropped.
    if (!p.is_absolute() || !stagingOwner(p.filename().string())) return false;
    if (ownerEnded(p.filename().string())) removeLeftFolder(p);
    // What is no folder now (gone, or put in its place) is no longer ours to look after.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
}

std::expected<fs::path, std::string> makeStagingFolder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected("无法创建解压目录 " + dest.string() + ": " + ec.message());
  removeLeftStaging(dest);
  std::string tmpl =
      (dest / (std::string(kStagingPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 in one step.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("无法在 " + dest.string() +
                           " 中创建临时文件夹: " + std::strerror(errno));
  fs::path made(tmpl);
  if (const fs::path file = currentRecord(); !file.empty()) {
    // Recorded absolute, so that the start-up finds it whatever the current folder then is.
    const fs::path whole = fs::absolute(made, ec);
    // Folders already removed leave the record on the way.
    editRecord(file, stillThere, ec ? made : whole);
  }
  return made;
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const std::string& encoding, bool overwrite) {
  StagedNames names;
  names.encoding = encoding;
  return moveIntoPlace(staging, dest, names, overwrite, MoveLimits{});
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, bool overwrite,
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
  Mover mover(names, overwrite, std::move(stagingForms), plain(dest), gate);
  mover.merge(from.get(), to.get(), "", "");
  if (mover.cancelled)
    return std::unexpected("已取消（已放入解压目录 " + std::to_string(mover.report.placed) +
                           " 项，其余未放入）");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

}  // namespace tdr
