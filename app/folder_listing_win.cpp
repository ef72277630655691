#include <windows.h>

#include "app/folder_listing.h"

namespace tdr {

bool hiddenBySystem(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
}

std::optional<int64_t> linkTime(const std::filesystem::path& p) {
  // The attributes of a link itself: this call does not follow it.
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
  ULARGE_INTEGER t{};
  t.LowPart = d.ftLastWriteTime.dwLowDateTime;
  t.HighPart = d.ftLastWriteTime.dwHighDateTime;
  // 100 ns steps since 1601.
  constexpr int64_t kFrom1601 = 11644473600LL;
  return static_cast<int64_t>(t.QuadPart / 10000000ULL) - kFrom1601;
}

std::vector<std::string> folderRoots() {
  std::vector<std::string> roots;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (drives & (1u << i)) roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  }
  return roots;
}

}  // namespace tdr
