// The progress segmenter on any stream cut into any chunks: the same reports as the stream fed
// whole, each a segment without separators that starts with its own percentage.
// Input: a first byte choosing chunk sizes and the segment limit, then the stream.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/read/progress.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

namespace {

using Reports = std::vector<std::pair<int, std::string>>;

Reports scan(std::string_view stream, size_t chunk, size_t limit) {
  Reports out;
  ProgressScanner s([&](int p, std::string_view seg) { out.emplace_back(p, std::string(seg)); },
                    limit);
  for (size_t at = 0; at < stream.size(); at += chunk) s.feed(stream.substr(at, chunk));
  s.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + (data[0] & 0x0F);
  const size_t limit = (data[0] & 0x80) ? 32 : kMaxProgressSegment;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  Reports whole = scan(stream, stream.size() + 1, limit);
  Reports pieces = scan(stream, chunk, limit);
  check(whole == pieces, "chunking changes nothing");
  for (const auto& [p, seg] : whole) {
    check(p >= 0 && p <= 999, "a percentage has at most three digits");
    check(seg.find_first_of("\n\r\b") == std::string::npos, "a segment holds no separator");
    check(matchProgress(seg) == p, "the segment starts with its percentage");
    check(seg.size() < limit, "a segment fits the limit");
    auto m = matchProgressPrefix(seg, true);
    check(m && m->percent == p, "the parsers' matcher agrees");
    segmentDetail(seg);
    trimDetail(seg);
  }
  return 0;
}
