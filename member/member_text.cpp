/*
 * Text helpers that trim Unicode white space, turn a JSON value into text, build a form query and
 * cut the host out of an address. Trimming works inward from both ends over whole UTF-8
 * characters, with one decoder for both directions, and stops at bytes that don't decode.
 */
#include "member/member_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tdr {
namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just outside this run, so trimming keeps it.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the well-formed UTF-8 character starting at text[i]; its length, or 0 when the bytes
// there aren't one.
size_t decodeAt(std::string_view text, size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  // Keeps the lead byte's payload bits. For E3 80 80 the mask is 0x7F >> 3 = 0x0F, which leaves 3;
  // two shifts by 6 then give 0x3000.
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

// Length of the white-space character that ends at text[end-1], or 0.
size_t spaceEndingAt(std::string_view text, size_t end) {
  // Tries each possible start until a character fills the gap exactly. For E3 80 80, lengths 1 and
  // 2 start on a continuation byte and give 0; length 3 gives U+3000.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    char32_t c = 0;
    if (decodeAt(text, end - len, c) == len) return isUnicodeSpace(c) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string trimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t len = decodeAt(text, begin, c);
    if (len == 0 || !isUnicodeSpace(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t len = spaceEndingAt(text, end);
    if (len == 0) break;
    end -= len;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string strOf(const ojson* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  // Must precede the signed test, which accepts unsigned values too and would misread those above
  // the int64_t maximum.
  if (value->is_number_unsigned()) return std::to_string(value->get<uint64_t>());
  if (value->is_number_integer()) return std::to_string(value->get<int64_t>());
  if (value->is_number_float()) {
    char buf[400];  // the largest double written in full has 309 digits
    std::snprintf(buf, sizeof buf, "%.0f", value->get<double>());
    return buf;
  }
  return toJsonText(*value);
}

std::string formQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  // Stable, so pairs with equal keys stay in the caller's order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto escape = [](const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that both hex digits index 0 to 15 for bytes above 0x7F: C3 A9 becomes %C3%A9.
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  };
  std::string q;
  for (const auto& [k, v] : pairs) {
    if (!q.empty()) q += '&';
    q += escape(k) + "=" + escape(v);
  }
  return q;
}

std::string hostOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return "";
  start += 3;
  // Whichever of port, path, query or fragment comes first ends the host.
  size_t end = url.find_first_of(":/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return std::string(url.substr(start, end - start));
}

}  // namespace tdr
