/*
 * Turns the archiver's console text into JSON records, hash lists, progress matches and short
 * error messages. The functions keep no state between calls: text comes in as views, is cut into
 * lines or searched in place, and is copied only when it enters a JSON value or a returned string.
 * Text that matches no expected pattern is mostly skipped rather than reported, so an empty result
 * can mean unfamiliar output. The views handed back by the trimming and matching helpers point
 * into the caller's text, which must outlive them.
 */
#include "engine/parsers.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <vector>

namespace tdr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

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

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A signed decimal 64-bit number with an optional sign and nothing else.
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
    // Checked before multiplying, so that mag * 10 + 9 can't wrap around. The bound,
    // 1844674407370955160, lies well above INT64_MAX / 10, so no valid number is refused here; the
    // exact signed limits are checked after the loop.
    if (mag > (UINT64_MAX - 9) / 10) return std::nullopt;
    mag = mag * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (mag > kMaxPos + 1) return std::nullopt;
    // The magnitude of INT64_MIN is one more than INT64_MAX, so casting it and then negating would
    // not work; that one value is returned by name.
    return mag == kMaxPos + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::string lowerHex(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ojson hashRecord(std::string_view name, std::string_view hex) {
  ojson r = ojson::object();
  r["file"] = std::string(trimSpace(name));
  r["sha256"] = lowerHex(hex);
  return r;
}

// "SHA256 for data: (.+?) = ([0-9A-Fa-f]{64})", leftmost first, without overlaps; the name
// stays within one line and ends at the first " = " followed by 64 hex digits.
void findDataLines(std::string_view text, ojson& results) {
  static constexpr std::string_view kLead = "SHA256 for data: ";
  size_t from = 0;
  while (true) {
    size_t at = text.find(kLead, from);
    if (at == std::string_view::npos) return;
    size_t nameStart = at + kLead.size();
    size_t lineEnd = text.find('\n', nameStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::optional<size_t> found;
    // Starting one past nameStart keeps the name at least one character long. An " = " inside the
    // name is passed over unless 64 hex digits follow it: in "a = b = <digest>" the name is "a =
    // b".
    for (size_t eq = text.find(" = ", nameStart + 1); eq != std::string_view::npos && eq < lineEnd;
         eq = text.find(" = ", eq + 1)) {
      size_t h = eq + 3;
      // Any later " = " would leave even less room for 64 digits, so the search can end here.
      if (h + 64 > text.size()) break;
      bool hex = true;
      for (size_t i = 0; i < 64 && hex; ++i) hex = isHex(text[h + i]);
      if (hex) {
        found = eq;
        break;
      }
    }
    if (!found) {
      // Moves on by one character only, so that another lead further along, even on the same line,
      // is still found.
      from = at + 1;
      continue;
    }
    results.push_back(
        hashRecord(text.substr(nameStart, *found - nameStart), text.substr(*found + 3, 64)));
    from = *found + 3 + 64;
  }
}

// Spaces may stand between the dashes because the rule is broken up by column, as in "------ -----
// ----". The first group needs at least five dashes, and one other character makes the line an
// ordinary one.
bool isDashRule(std::string_view line) {
  line = trimSpace(line);
  if (!startsWith(line, "-----")) return false;
  for (char c : line) {
    if (c != '-' && c != ' ') return false;
  }
  return true;
}

// The hash table: rows between the first two rules of dashes; a row of a file is 64 hex
// digits, the size and the name. Rows of folders carry no hash; the aggregate row after the
// second rule is not a file.
void findTableRows(std::string_view text, ojson& results) {
  int rules = 0;
  forEachLine(text, [&](std::string_view line) {
    if (rules >= 2) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (isDashRule(line)) {
      ++rules;
      return;
    }
    // The length check also keeps the digit loop below from reading past the end of the line.
    if (rules != 1 || line.size() < 64) return;
    for (size_t i = 0; i < 64; ++i) {
      if (!isHex(line[i])) return;
    }
    size_t p = 64;
    // A 65th hex digit fails here, so a longer digest is never cut down to its first 64 digits.
    if (p >= line.size() || !isPatternSpace(line[p])) return;
    while (p < line.size() && isPatternSpace(line[p])) ++p;
    size_t digits = p;
    while (p < line.size() && isDigit(line[p])) ++p;
    // The size is required but not kept. Without digits followed by a space, the row is dropped
    // rather than its name guessed.
    if (p == digits || p >= line.size() || !isPatternSpace(line[p])) return;
    std::string_view name = trimSpace(line.substr(p));
    if (name.empty()) return;
    results.push_back(hashRecord(name, line.substr(0, 64)));
  });
}

}  // namespace

// Vertical tab is left out on purpose of the matchers that use this; trimSpace adds it for itself.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  auto ws = [](char c) { return isPatternSpace(c) || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Matches optional spaces, one to three digits, "%" and one space. For " 45% 3" the percent is 45
// and the length 5, counting the leading space and the one after the sign.
std::optional<ProgressMatch> matchProgressPrefix(std::string_view line, bool endIsSpace) {
  size_t p = 0;
  while (p < line.size() && isPatternSpace(line[p])) ++p;
  size_t digits = p;
  while (p < line.size() && isDigit(line[p]) && p - digits < 4) ++p;
  size_t n = p - digits;
  // Four digits are refused, but there is no check against 100: "999%" matches.
  if (n < 1 || n > 3 || p >= line.size() || line[p] != '%') return std::nullopt;
  ProgressMatch m;
  for (size_t i = digits; i < p; ++i) m.percent = m.percent * 10 + (line[i] - '0');
  ++p;  // the percent sign
  if (p < line.size()) {
    if (!isPatternSpace(line[p])) return std::nullopt;
    m.length = p + 1;
  } else {
    // When the text stops right after "%", only the caller knows whether a separator follows. With
    // endIsSpace, "45%" matches with length 3; without it there is no match yet.
    if (!endIsSpace) return std::nullopt;
    m.length = p;
  }
  return m;
}

std::optional<NameValue> matchNameValue(std::string_view line) {
  // The name can't hold "=", so only the line's first "=" can be the middle of " = ".
  size_t eq = line.find('=');
  // At least one name character and a space must come before "=", and a character after it. "Path
  // = a = b" gives the value "a = b", while "Comment =" is no match.
  if (eq == std::string_view::npos || eq < 2 || eq + 1 >= line.size()) return std::nullopt;
  if (line[eq - 1] != ' ' || line[eq + 1] != ' ') return std::nullopt;
  std::string_view name = line.substr(0, eq - 1);
  for (char c : name) {
    if (!isNameChar(c)) return std::nullopt;
  }
  std::string_view value = line.substr(eq + 2);
  if (value.find('\n') != std::string_view::npos) return std::nullopt;
  return NameValue{name, value};
}

// Each block of "name = value" lines becomes one object, with the values kept as strings. Blank
// lines and lines starting with "--" end a block, and blocks without a field leave no record. A
// name repeated within a block keeps its last value.
ojson parseListSLT(std::string_view text) {
  ojson records = ojson::array();
  // A member's block has a dozen lines; room for them up front saves regrowing each record.
  auto fresh = [] {
    ojson o = ojson::object();
    o.get_ref<ojson::object_t&>().reserve(16);
    return o;
  };
  ojson current = fresh();
  auto flush = [&] {
    if (current.empty()) return;
    records.push_back(std::move(current));
    current = fresh();
  };
  forEachLine(text, [&](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming turns "Comment = " into "Comment =", which matchNameValue refuses, so fields with
    // empty values are absent from the record. Readers must check that a key exists.
    line = trimSpace(line);
    if (line.empty()) {
      flush();
      return;
    }
    if (startsWith(line, "--")) {
      // The rule above the members' blocks, when it carries a heading, is neither a
      // separator nor a record line.
      if (line.find("----") != std::string_view::npos &&
          line.find("Path") != std::string_view::npos) {
        return;
      }
      flush();
      return;
    }
    if (auto nv = matchNameValue(line)) current[std::string(nv->name)] = std::string(nv->value);
  });
  // The last block may end with the text instead of a blank line; flush does nothing if it was
  // already stored.
  flush();
  return records;
}

// Reads the whole text as one flat set of fields, without separating blocks: a label that appears
// again overwrites the earlier value. Labels that don't appear leave their keys out.
ojson parseSummary(std::string_view text) {
  ojson s = ojson::object();
  forEachLine(text, [&](std::string_view raw) {
    std::string_view line = trimSpace(raw);
    if (startsWith(line, "Path = ")) {
      s["path"] = std::string(line.substr(7));
    } else if (startsWith(line, "Type = ")) {
      s["type"] = std::string(line.substr(7));
    } else if (startsWith(line, "Method = ")) {
      s["method"] = std::string(line.substr(9));
    } else if (startsWith(line, "Encrypted = ")) {
      s["encrypted"] = line.substr(12) == "+";
    } else if (startsWith(line, "Physical Size = ")) {
      // A size that isn't a plain 64-bit number leaves out both keys, so the number and its
      // readable form appear together or not at all.
      if (auto n = parseInt64(line.substr(16))) {
        s["physical_size"] = *n;
        s["physical_size_h"] = fmtBytes(*n);
      }
    }
  });
  return s;
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575, one byte short of a
// megabyte, gives "1024.0 KB". Negative numbers take the bytes branch.
std::string fmtBytes(int64_t n) {
  constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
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

ojson parseHashes(std::string_view text) {
  ojson results = ojson::array();
  findDataLines(text, results);
  // No 7-Zip writes "name = hash" lines; they print a table of hash, size and name.
  if (results.empty()) findTableRows(text, results);
  return results;
}

ojson probeResult(const std::string& exe, std::string_view out) {
  static constexpr std::array<std::string_view, 11> kMethods = {
      "LZMA2",  "ZSTD", "BROTLI", "LZ4",     "LZ5", "LIZARD",
      "FLZMA2", "PPMd", "BZip2",  "Deflate", "Copy"};
  static constexpr std::array<std::string_view, 6> kEncryption = {"7zAES",
                                                                  "XChaCha20",
                                                                  "XChaCha20-Poly1305",
                                                                  "AES256CTR+XChaCha20-Poly1305",
                                                                  "AES256CTR+XChaCha20+Ascon",
                                                                  "XChaCha20+AES+AEGIS"};
  auto present = [&](const auto& names) {
    ojson list = ojson::array();
    for (std::string_view n : names) {
      // A case-sensitive search for the name anywhere in the output, so "XChaCha20" is also found
      // within "XChaCha20-Poly1305". The list follows the table's order, not the output's.
      if (out.find(n) != std::string_view::npos) list.push_back(std::string(n));
    }
    return list;
  };
  ojson r = ojson::object();
  r["code"] = 0;
  r["exe"] = exe;
  r["version"] = std::string(trimSpace(out));
  r["methods"] = present(kMethods);
  r["encryption"] = present(kEncryption);
  r["formats"] =
      out.find("zstd") != std::string_view::npos && out.find("7z") != std::string_view::npos;
  return r;
}

std::string cleanErr(std::string_view stderrText, std::string_view error) {
  std::string_view text = trimSpace(stderrText);
  if (text.empty()) text = error;
  static constexpr std::array<std::string_view, 6> kKeys = {
      "Wrong password", "Cannot open",   "ERROR",
      "Data error",     "Headers Error", "No files to process"};
  // The order of the keys decides, not their place in the text: "Wrong password" wins even when
  // "ERROR" comes earlier in the message.
  for (std::string_view key : kKeys) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) continue;
    // The 200 bytes are counted from the start of the key, so the key itself uses up part of them.
    std::string_view rest = text.substr(at, 200);
    rest.remove_prefix(std::min(key.size(), rest.size()));
    std::string label = key == "Wrong password" ? "密码错误" : std::string(key);
    return label + ": " + std::string(trimSpace(rest));
  }
  // Without a known key the trimmed text is returned whole, with no length limit.
  return std::string(text);
}

}  // namespace tdr
