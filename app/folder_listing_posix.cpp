#include <sys/stat.h>

#include "app/folder_listing.h"

namespace tdr {

// POSIX marks hidden files by their leading dot only, which the listing looks at itself.
bool hiddenBySystem(const std::filesystem::path&) { return false; }

std::optional<int64_t> linkTime(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

std::vector<std::string> folderRoots() { return {"/"}; }

}  // namespace tdr
