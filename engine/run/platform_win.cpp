#include <windows.h>

#include <random>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/platform.h"

namespace tdr {

std::string_view currentFolderPrefix() { return ".\\"; }

// A folder under the user's own tree is kept from other users by its inherited permissions;
// the random name is claimed by CreateDirectoryW failing for an existing one.
std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p = parent / ("tdr-run-" + std::to_string(rd()));
    if (::CreateDirectoryW(win::longPath(std::filesystem::absolute(p).wstring()).c_str(),
                           nullptr)) {
      return p;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected("mkdir " + utf8Of(parent) + ": " + win::errorText(::GetLastError()));
}

}  // namespace tdr
