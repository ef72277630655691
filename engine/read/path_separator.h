#pragma once
// How the archiver writes the parts of a member's path, and its lines.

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

// Whether the archiver ends its lines with CR LF (7z.exe) rather than a line feed alone (7zz).
// Only that line end comes off a listed value: a name may itself end in a carriage return.
constexpr bool listedLinesEndCRLF() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

}  // namespace tdr
