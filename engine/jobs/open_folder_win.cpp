// The private folders of opened copies: where they are made, and how. Under the user's own run
// folder they are kept from other users by the permissions they inherit; the copies are opened
// through the shell (base/spawn.h), which hands a folder to Explorer and a file to its program.
#include <windows.h>

#include <cstdlib>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/jobs/open_entry.h"
#include "engine/jobs/open_folder_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace openfolder {

// A real folder (not a symbolic link or junction).
bool ownFolder(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(win::longPath(fs::absolute(p).wstring()).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opened copies are read-only: they go only once writable again.
void removeCopies(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code perm;
    if (!it->is_symlink(perm))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, perm);
  }
  fs::remove_all(folder, ec);
}

}  // namespace openfolder

// Windows has no per-session memory folder: the copies stay in the run folder.
fs::path openFolderBase(const std::string& runDir) { return pathFromUtf8(runDir); }

std::expected<fs::path, std::string> ownOpenFolder(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  const fs::path dir = base / openFolderName();
  if (!::CreateDirectoryW(win::longPath(fs::absolute(dir).wstring()).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected("无法创建文件夹 " + utf8Of(dir) + ": " +
                           win::errorText(::GetLastError()));
  if (!openfolder::ownFolder(dir)) return std::unexpected("无法使用文件夹 " + utf8Of(dir));
  return dir;
}

}  // namespace tdr
