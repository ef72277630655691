#pragma once
// Pure readers of the archiver's text output, and the short texts made from it. None of them
// uses std::regex: the archiver's lines can be megabytes long.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tdr {

// White space of the archiver's patterns: space, tab, line feed, form feed, carriage return.
bool isPatternSpace(char c);
// Removes white space (the pattern's, and vertical tab) at both ends.
std::string_view trimSpace(std::string_view s);

// A percentage at the start of a progress line: optional white space, one to three ASCII
// digits, "%" and one white-space character. With endIsSpace the end of the text also counts
// as that character (a segment cut at a backspace ends right after its "%").
struct ProgressMatch {
  int percent = 0;
  size_t length = 0;  // bytes matched, the white-space character included when present
};
std::optional<ProgressMatch> matchProgressPrefix(std::string_view line, bool endIsSpace = false);

// A "Name = value" line of the technical listing: the name of ASCII letters and spaces.
struct NameValue {
  std::string_view name;
  std::string_view value;
};
std::optional<NameValue> matchNameValue(std::string_view line);

// The listing cut into records, one per block of name-and-value lines.
ojson parseListSLT(std::string_view text);
// path, type, method, encrypted, physical_size(_h) from the last lines that carry them.
ojson parseSummary(std::string_view text);
// "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB" (rounded to nearest, ties to even).
std::string fmtBytes(int64_t n);

// Checksums as [{"file", "sha256"}, ...]: the "SHA256 for data: name = hash" lines when there
// are any, otherwise the rows of the hash table that carry a 64-digit hash.
ojson parseHashes(std::string_view text);

// The probe's result keys (exe, version, methods, encryption, formats) from the `i` output.
ojson probeResult(const std::string& exe, std::string_view out);

// One line for the user from a failed run's standard error and error text.
std::string cleanErr(std::string_view stderrText, std::string_view error);

}  // namespace tdr
