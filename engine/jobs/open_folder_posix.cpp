// The private folders of opened copies, by process id.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/jobs/open_entry.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tandro-open-";

bool runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A real folder (not a link) of this user's.
bool ownFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The folders whose copies go when the process ends.
struct AtExit {
  std::mutex mu;  // guards folders
  std::vector<fs::path> folders;
};

AtExit& atExit() {
  static AtExit a;
  return a;
}

void removeAtExit() {
  AtExit& a = atExit();
  std::scoped_lock lock(a.mu);
  for (const auto& f : a.folders) {
    if (!ownFolder(f)) continue;
    std::error_code ec;
    fs::remove_all(f, ec);
  }
}

}  // namespace

void removeOwnOpenFolderAtExit(const fs::path& base) {
  // Made before the handler is registered, so it is still there when the handler runs.
  AtExit& a = atExit();
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeAtExit); });
  const fs::path dir = base / openFolderName();
  std::scoped_lock lock(a.mu);
  if (std::find(a.folders.begin(), a.folders.end(), dir) == a.folders.end())
    a.folders.push_back(dir);
}

fs::path openFolderBase(const std::string& runDir) {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    struct stat st {};
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && ::access(x, W_OK | X_OK) == 0) return x;
  }
  return runDir;
}

std::string openFolderName() { return std::string(kPrefix) + std::to_string(::getpid()); }

std::expected<fs::path, std::string> ownOpenFolder(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  const fs::path dir = base / openFolderName();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("无法创建文件夹 " + dir.string() + ": " + std::strerror(errno));
  if (!ownFolder(dir)) return std::unexpected("无法使用文件夹 " + dir.string());
  // A folder left by an earlier process of the same id may have other permissions.
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("无法设置文件夹权限 " + dir.string() + ": " + std::strerror(errno));
  return dir;
}

void removeStaleOpenFolders(const fs::path& base) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid() || runs(pid) || !ownFolder(it->path())) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace tdr
