#pragma once
// Captured archiver output (tools/capture-7zz-fixtures.sh).
#include <fstream>
#include <iterator>
#include <string>

namespace tdr::test {

inline std::string fixture(const std::string& name) {
  // Appended in steps: g++ 12 warns of a bound it imagines in a chain of "+" on a literal.
  std::string path = TDR_SOURCE_DIR;
  path += "/tests/engine/fixtures/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tdr::test
