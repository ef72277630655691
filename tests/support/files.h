#pragma once
// Reading a whole file back in a test; telling a sanitizer runtime's own files apart.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/files.h"

namespace tdr::test {

// Read the way the program reads its own files: on Windows shared for reading, writing and
// deletion, so that a save replacing the file goes through while a test reads it (a plain
// std::ifstream doesn't share deletion, and holds every replace off while it is open).
inline std::string readFile(const std::filesystem::path& p) {
  return readWholeFile(p).value_or(std::string());
}

// ThreadSanitizer's runtime creates tsan.rodata.<pid> in TMPDIR while an instrumented process
// starts and unlinks it moments later, so an instrumented helper killed in that window leaves
// it behind. Only such a build can make one; anywhere else the name counts like any other.
inline bool sanitizerRuntimeFile(const std::string& name) {
#if defined(__SANITIZE_THREAD__)
  const std::string prefix = "tsan.rodata.";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
#else
  (void)name;
  return false;
#endif
}

}  // namespace tdr::test
