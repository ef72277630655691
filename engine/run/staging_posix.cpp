// Converting names in the staging folder and moving them into the destination, relative to
// folder descriptors opened without following symbolic links, so that nothing in the
// destination is reached through a link.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/jobs/extract_plan.h"
#include "engine/read/name_encoding.h"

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

class Mover {
 public:
  Mover(const std::string& encoding, bool overwrite) : encoding_(encoding), overwrite_(overwrite) {}

  void merge(int from, int to, const std::string& where) {
    auto names = namesIn(from);
    if (!names) return note(where, names.error());
    std::set<std::string> used;
    for (const auto& name : *names) {
      std::string target = name;
      if (!isUtf8(name)) {
        if (auto read = decodeName(name, encoding_))
          target = std::move(*read);
        else
          ++report.undecodable;
      }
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
      place(from, name, to, target, where.empty() ? target : where + "/" + target);
    }
  }

  MoveReport report;
  std::string firstError;

 private:
  void note(const std::string& where, const std::string& why) {
    if (firstError.empty()) firstError = "无法放置 " + where + ": " + why;
  }

  void place(int from, const std::string& name, int to, const std::string& target,
             const std::string& where) {
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return note(where, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) {
      if (moveEntry(from, name.c_str(), to, target.c_str(), overwrite_) != 0 && errno != EEXIST)
        note(where, std::strerror(errno));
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
    merge(source.get(), inner.get(), where);
    if (made) {
      // A folder this extraction made gets the archive's permissions and time.
      ::fchmod(inner.get(), st.st_mode & 07777);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(inner.get(), times);
    }
  }

  const std::string& encoding_;
  bool overwrite_;
};

}  // namespace

std::expected<fs::path, std::string> makeStagingFolder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected("无法创建解压目录 " + dest.string() + ": " + ec.message());
  std::string tmpl = (dest / ".tdr-extract-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 in one step.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("无法在 " + dest.string() +
                           " 中创建临时文件夹: " + std::strerror(errno));
  return fs::path(tmpl);
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const std::string& encoding, bool overwrite) {
  Fd from(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.ok())
    return std::unexpected("无法打开临时文件夹: " + std::string(std::strerror(errno)));
  // The destination itself is the user's choice, a link to a folder included.
  Fd to(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.ok())
    return std::unexpected("无法打开解压目录 " + dest.string() + ": " + std::strerror(errno));
  Mover mover(encoding, overwrite);
  mover.merge(from.get(), to.get(), "");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

}  // namespace tdr
