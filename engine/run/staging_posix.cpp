// The staging folder's system calls on POSIX: the moves are made relative to folder
// descriptors opened without following symbolic links, so that nothing in the destination is
// reached through a link.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "base/fd_posix.h"
#include "engine/run/staging.h"
#include "engine/run/staging_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

int openFolderAt(int dirFd, const char* name) {
  return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

}  // namespace

namespace staging {

namespace {

int fdOf(const Folder& f) { return static_cast<int>(f.handle()); }

std::string errnoText() { return std::strerror(errno); }

Step stepOf(int rc) {
  if (rc == 0) return {};
  if (errno == EEXIST) return {Step::taken, {}};
  return {Step::failed, errnoText()};
}

}  // namespace

Folder::~Folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<Folder, std::string> openStaging(const fs::path& staging) {
  const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoText());
  return Folder(fd, staging);
}

std::expected<Folder, std::string> openDestination(const fs::path& dest) {
  const int fd = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errnoText());
  std::error_code ec;
  std::string shown = fs::absolute(dest, ec).lexically_normal().string();
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return Folder(fd, shown);
}

std::expected<std::vector<std::string>, std::string> namesIn(const Folder& dir) {
  const int own = ::dup(fdOf(dir));
  if (own < 0) return std::unexpected(errnoText());
  DIR* d = ::fdopendir(own);
  if (!d) {
    ::close(own);
    return std::unexpected(errnoText());
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

std::expected<Entry, std::string> entryAt(const Folder& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errnoText());
  Entry e;
  e.folder = S_ISDIR(st.st_mode);
  e.link = S_ISLNK(st.st_mode);
  e.mode = static_cast<uint32_t>(st.st_mode);
  e.times[0] = st.st_atim.tv_sec;
  e.times[1] = st.st_atim.tv_nsec;
  e.times[2] = st.st_mtim.tv_sec;
  e.times[3] = st.st_mtim.tv_nsec;
  return e;
}

std::optional<std::string> linkToRetarget(const Folder& dir, const std::string& name,
                                          const Entry& entry) {
  if (!entry.link) return std::nullopt;
  struct stat st {};
  if (::fstatat(fdOf(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
  const ssize_t n = ::readlinkat(fdOf(dir), name.c_str(), link.data(), link.size());
  if (n < 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;
  link.resize(static_cast<size_t>(n));
  return link;
}

std::expected<void, std::string> relink(const Folder& dir, const std::string& name,
                                        const std::string& target) {
  if (::unlinkat(fdOf(dir), name.c_str(), 0) != 0 ||
      ::symlinkat(target.c_str(), fdOf(dir), name.c_str()) != 0)
    return std::unexpected(errnoText());
  return {};
}

Step moveFile(const Folder& from, const std::string& name, const Folder& to,
              const std::string& target, bool overwrite) {
  return stepOf(
      moveEntry(fdOf(from), name.c_str(), fdOf(to), to.path().string(), target.c_str(), overwrite));
}

// A folder on another file system can't be renamed in: it is merged instead.
Step moveFolder(const Folder& from, const std::string& name, const Folder& to,
                const std::string& target) {
  if (renameNoReplace(fdOf(from), name.c_str(), fdOf(to), target.c_str()) == 0) return {};
  if (errno == EEXIST || errno == EXDEV) return {Step::taken, {}};
  return {Step::failed, errnoText()};
}

Step makeFolder(const Folder& in, const std::string& name) {
  return stepOf(::mkdirat(fdOf(in), name.c_str(), 0700));
}

std::expected<Folder, std::string> openFolder(const Folder& in, const std::string& name) {
  const int fd = openFolderAt(fdOf(in), name.c_str());
  if (fd < 0) return std::unexpected(errnoText());
  return Folder(fd, in.path() / name);
}

std::expected<void, std::string> replaceWithFolder(const Folder& in, const std::string& name) {
  if (::unlinkat(fdOf(in), name.c_str(), 0) != 0 || ::mkdirat(fdOf(in), name.c_str(), 0700) != 0)
    return std::unexpected(errnoText());
  return {};
}

void finishFolder(const Entry& entry, const Folder&, const Folder& made) {
  ::fchmod(fdOf(made), entry.mode & 07777);
  const timespec times[2] = {{entry.times[0], entry.times[1]}, {entry.times[2], entry.times[3]}};
  ::futimens(fdOf(made), times);
}

// Any bytes but "/" and NUL make a name here, and names differ in every byte.
std::string usableName(const std::string& name) { return name; }
std::string sameNameKey(const std::string& name) { return name; }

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

}  // namespace tdr
