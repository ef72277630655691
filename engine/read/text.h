#pragma once
// Text primitives the readers of the archiver's output share. None of them uses std::regex: the
// archiver's lines can be megabytes long.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// A signed decimal 64-bit number with an optional sign and nothing else.
std::optional<int64_t> parseInt64(std::string_view s);

// White space of the archiver's patterns: space, tab, line feed, form feed, carriage return.
bool isPatternSpace(char c);
// Removes white space (the pattern's, and vertical tab) at both ends.
std::string_view trimSpace(std::string_view s);

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// The line without the carriage return that ends it, if any.
inline bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
// The text with ASCII letters in lower case (names' extensions, compared without case).
std::string asciiLower(std::string_view s);
inline std::string_view withoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
inline bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
// The words of a line between runs of white space.
std::vector<std::string_view> splitWords(std::string_view line);

// Calls f for each line of text cut at line feeds (the line feed not included). A text that
// ends in a line feed yields a last, empty line, as splitting at every line feed does.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB" (rounded to nearest, ties to even).
std::string fmtBytes(int64_t n);

}  // namespace tdr
