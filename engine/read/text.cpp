/*
 * Small text helpers over string views: strict integer parsing, trimming, word splitting,
 * lower-casing and byte-count formatting. They share no state. trimSpace and splitWords return
 * views into the caller's text, which must outlive them, while asciiLower and fmtBytes build
 * strings of their own.
 */
#include "engine/read/text.h"

#include <cstdio>

namespace tdr {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    // Tested before the multiplication, so that mag can't wrap: the largest value let through,
    // 1844674407370955160, gives at most 18446744073709551609 with its next digit, still within 64
    // bits.
    if (mag > (UINT64_MAX - 9) / 10) return std::nullopt;
    mag = mag * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (mag > kMaxPos + 1) return std::nullopt;
    // The magnitude of INT64_MIN, 9223372036854775808, has no positive int64_t form, so it is
    // returned directly instead of being cast and negated.
    return mag == kMaxPos + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<int64_t>(mag);
}

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  auto ws = [](char c) { return isPatternSpace(c) || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isPatternSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isPatternSpace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string fmtBytes(int64_t n) {
  constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  // Negative counts end here too. The unit is chosen before rounding, so 1048575 stays in KB and
  // prints as "1024.0 KB".
  if (n < kKB) return std::to_string(n) + " B";
  char buf[64];
  if (n < kMB) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / kKB);
  } else if (n < kGB) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / kMB);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / kGB);
  }
  return buf;
}

}  // namespace tdr
