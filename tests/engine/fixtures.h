/*
 * Loads one captured output file whole, in binary mode so its bytes stay unchanged, and throws if
 * it can't be opened.
 */
#pragma once
// Captured archiver output (tools/capture-7zz-fixtures.sh).
#include <fstream>
#include <iterator>
#include <string>

namespace tdr::test {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TDR_SOURCE_DIR) + "/tests/engine/fixtures/" + name,
                   std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tdr::test
