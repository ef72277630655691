#pragma once
// Reading a whole file back in a test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tdr::test {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tdr::test
