#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/sys_error.h"

namespace tdr {

std::expected<void, std::string> makeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::string cur;
  const std::string s = dir.string();
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t next = s.find('/', pos);
    if (next == std::string::npos) next = s.size();
    // Each prefix is made in turn: for /a/b the first one is empty and skipped, then come /a and
    // /a/b.
    cur = s.substr(0, next);
    pos = next + 1;
    if (cur.empty() || cur == "." || cur == "..") continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::unexpected(sysError("mkdir " + cur, errno));
    }
  }
  struct stat st {};
  // mkdir also gives EEXIST for a plain file of that name, so it takes this check to know that a
  // folder is there.
  if (::stat(s.c_str(), &st) != 0) return std::unexpected(sysError("mkdir " + s, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected("mkdir " + s + ": not a directory");
  return {};
}

std::expected<std::filesystem::path, std::string> linkTarget(const std::filesystem::path& p) {
  std::filesystem::path cur = p;
  // As many as the system itself follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(cur.c_str(), to.data(), to.size());
    if (n < 0) return std::unexpected(sysError("readlink " + cur.string(), errno));
    to.resize(static_cast<size_t>(n));
    const std::filesystem::path next(to);
    cur = next.is_absolute() ? next : cur.parent_path() / next;
  }
  return std::unexpected(sysError(p.string(), ELOOP));
}

std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& given,
                                                 std::string_view data) {
  const auto resolved = linkTarget(given);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& file = *resolved;
  const std::string target = file.string();
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open " + target, errno));
  auto failWith = [&](const std::string& what, int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(sysError(what, err));
  };
  if (::fchmod(fd, 0600) != 0) return failWith("chmod " + target, errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write " + target, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith("sync " + target, errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(sysError("close " + target, err));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(sysError("rename " + target, err));
  }
  return {};
}

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sysError("open " + file.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(sysError("read " + file.string(), err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

PathKind pathKind(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISLNK(st.st_mode)) return PathKind::link;
  if (S_ISDIR(st.st_mode)) return PathKind::folder;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  return PathKind::other;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool ownedByUser(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace tdr
