// The hash table reader on any chosen paths and any output: digests only ever come from the
// start of a table row, and a table that can't be matched gives an error, not results.
// Input: the chosen paths, each ended by a NUL, then an empty one (a second NUL), then the
// archiver's output.
#include <cstdint>

#include "engine/read/hash_table.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> chosen;
  while (!in.empty()) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos || nul == 0) {
      if (nul == 0) in.remove_prefix(1);
      break;
    }
    chosen.emplace_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  const std::string_view out = in;
  HashTable t = readHashTable(chosen, out);
  check(t.results.is_array(), "results is a list");
  if (!t.error.empty()) {
    check(t.results.empty(), "no results beside an error");
    return 0;
  }
  for (const auto& r : t.results) {
    const std::string& sha = r["sha256"].get_ref<const std::string&>();
    check(sha.size() == 64, "a digest has 64 digits");
    for (char c : sha) check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "lower-case hex");
    // The digest stands at the start of a line of the output, in either case.
    bool atLineStart = false;
    for (size_t at = 0; at + 64 <= out.size() && !atLineStart;) {
      bool same = true;
      for (size_t k = 0; k < 64 && same; ++k) {
        char c = out[at + k];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        same = c == sha[k];
      }
      atLineStart = same;
      size_t nl = out.find('\n', at);
      if (nl == std::string_view::npos) break;
      at = nl + 1;
    }
    check(atLineStart, "a digest comes from the start of a row");
    const std::string& file = r["file"].get_ref<const std::string&>();
    bool fromChosen = false;
    for (const auto& c : chosen) {
      std::string_view trimmed = c;
      while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
      std::string below(trimmed);
      if (below != "/") below += '/';
      fromChosen = fromChosen || file == c || file.starts_with(below);
    }
    check(fromChosen, "a file is one of the chosen paths or below one");
  }
  toJsonText(t.results);
  return 0;
}
