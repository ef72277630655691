#pragma once
// How the archiver writes the parts of a member's path.

namespace tdr {

// The character the archiver prints between the parts of a member's path where '/' is meant:
// '\\' for 7z.exe; '/' for 7zz, which keeps a backslash as a character of a name.
constexpr char listedPathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

}  // namespace tdr
