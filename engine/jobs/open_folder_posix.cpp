// The private folders of opened copies: where they are made, and how.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/jobs/open_entry.h"
#include "engine/jobs/open_folder_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace openfolder {

bool ownFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

void removeCopies(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace openfolder

fs::path openFolderBase(const std::string& runDir) {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    struct stat st {};
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && ::access(x, W_OK | X_OK) == 0) return x;
  }
  return runDir;
}

std::expected<fs::path, std::string> ownOpenFolder(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  const fs::path dir = base / openFolderName();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("无法创建文件夹 " + dir.string() + ": " + std::strerror(errno));
  if (!openfolder::ownFolder(dir)) return std::unexpected("无法使用文件夹 " + dir.string());
  // A folder left by an earlier process of the same id may have other permissions.
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected("无法设置文件夹权限 " + dir.string() + ": " + std::strerror(errno));
  return dir;
}

}  // namespace tdr
