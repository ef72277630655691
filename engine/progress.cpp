#include "engine/progress.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tdr {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '\n' || c == '\r' || c == '\b'; }

// Index of the first separator in s, or s.size(). Output runs to gigabytes of mostly plain
// text, so eight bytes are tested at a time for holding any of the three separator bytes.
size_t findSeparator(std::string_view s) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  auto hasByte = [](uint64_t w, unsigned char b) {
    uint64_t x = w ^ (ones * b);
    return (x - ones) & ~x & highs;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (hasByte(w, '\n') | hasByte(w, '\r') | hasByte(w, '\b')) break;
  }
  while (i < s.size() && !isSeparator(s[i])) ++i;
  return i;
}

}  // namespace

int matchProgress(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  int value = 0;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i]) && digits < 4) {
    value = value * 10 + (s[i] - '0');
    ++digits;
    ++i;
  }
  if (digits == 0 || digits > 3) return -1;
  if (i >= s.size() || s[i] != '%') return -1;
  ++i;
  if (i < s.size() && !isSpace(s[i])) return -1;
  return value;
}

ProgressScanner::ProgressScanner(Report report, size_t maxSegment)
    : report_(std::move(report)), maxSegment_(maxSegment) {
  partial_.reserve(64 * 1024);
}

void ProgressScanner::segment(std::string_view seg) {
  if (seg.empty()) return;
  int percent = matchProgress(seg);
  if (percent >= 0) report_(percent, seg);
}

void ProgressScanner::feed(std::string_view chunk) {
  while (!stopped_ && !chunk.empty()) {
    const size_t cut = findSeparator(chunk);
    if (cut == chunk.size()) {
      // No separator yet: keep the start of the segment, unless it can no longer fit.
      if (partial_.size() + chunk.size() >= maxSegment_) {
        stopped_ = true;
        partial_ = std::string();
        return;
      }
      partial_.append(chunk);
      return;
    }
    // A segment and its separator must fit the limit together.
    if (partial_.size() + cut + 1 > maxSegment_) {
      stopped_ = true;
      partial_ = std::string();
      return;
    }
    if (partial_.empty()) {
      segment(chunk.substr(0, cut));
    } else {
      partial_.append(chunk.substr(0, cut));
      segment(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(cut + 1);
  }
}

void ProgressScanner::finish() {
  if (stopped_) return;
  segment(partial_);
  partial_.clear();
}

}  // namespace tdr
