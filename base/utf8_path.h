#pragma once
// Paths are UTF-8 in every std::string of the program. std::filesystem::path built from a
// std::string reads the bytes in the C library's narrow encoding, which is UTF-8 on Linux but
// the ANSI code page on Windows, so every conversion between the two goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace tdr {

inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The same with '/' between the parts on every platform: what the page and the archiver's
// member names use.
inline std::string genericUtf8Of(const std::filesystem::path& p) {
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace tdr
