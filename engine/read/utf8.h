#pragma once
// Reading UTF-8 one sequence at a time, with one rule for broken bytes wherever names are read.
#include <cstddef>
#include <string_view>

namespace tdr {

// The length of the valid UTF-8 sequence at s[i] (lead byte >= 0x80), or 0 with `broken` set
// to how many bytes the broken sequence takes: the lead byte and the continuation bytes that
// were acceptable before the first one that isn't (which is read again on its own).
inline size_t utf8Sequence(std::string_view s, size_t i, size_t& broken) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    broken = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      broken = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      broken = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace tdr
