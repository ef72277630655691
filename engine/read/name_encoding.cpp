#include "engine/read/name_encoding.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/read/code_page.h"
#include "engine/read/name_encoding_table.h"
#include "engine/read/utf8.h"

namespace tdr {
namespace {

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A reading keeps the path's shape: as many components, and none of them becomes empty, "."
// or ".." unless it was so already. A name must never climb out of its folder by being read.
bool sameShape(std::string_view raw, std::string_view read) {
  if (std::count(raw.begin(), raw.end(), '/') != std::count(read.begin(), read.end(), '/'))
    return false;
  size_t a = 0, b = 0;
  while (true) {
    const size_t ea = std::min(raw.find('/', a), raw.size());
    const size_t eb = std::min(read.find('/', b), read.size());
    const std::string_view pa = raw.substr(a, ea - a), pb = read.substr(b, eb - b);
    if ((pb.empty() || pb == "." || pb == "..") && pa != pb) return false;
    if (ea == raw.size()) return true;
    a = ea + 1;
    b = eb + 1;
  }
}

std::optional<std::string> convert(CodePageReader& reader, std::string_view raw) {
  std::optional<std::string> read = reader.read(raw);
  if (!read) return std::nullopt;
  std::string& out = *read;
  // A name that reads into control characters is not a reading of it. None of the encodings
  // makes a "/" out of anything but a "/".
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!isUtf8(out)) return std::nullopt;
  if (!sameShape(raw, out)) return std::nullopt;
  return read;
}

// Calls each(component) for the parts of a path between "/"; stops at the first false.
template <typename Each>
bool eachComponent(std::string_view path, Each each) {
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!each(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// With everyPart, also the parts that are valid UTF-8 are read (a zip's unflagged names).
bool allDecode(const std::vector<std::string>& paths, std::string_view encoding,
               bool everyPart = false) {
  CodePageReader reader(encoding);
  if (!reader.ok()) return false;
  for (const auto& path : paths) {
    const bool read = eachComponent(path, [&](std::string_view part) {
      if (!everyPart && isUtf8(part)) return true;
      return convert(reader, part).has_value();
    });
    if (!read) return false;
  }
  return true;
}

// The detector's names as the page shows them.
std::string choiceName(std::string_view detected) {
  const NameEncodingInfo* row = findNameEncoding(detected);
  return row ? std::string(row->name) : std::string(detected);
}

void appendReplaced(std::string& out, std::string_view raw) {
  size_t i = 0;
  while (i < raw.size()) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      out.push_back(raw[i++]);
      continue;
    }
    size_t broken = 0;
    if (const size_t len = utf8Sequence(raw, i, broken)) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += broken;
    }
  }
}

// Weighing a zip's names: how common, in its own script, each character is that a code page
// reads out of the bytes. Only the bytes' layout in each page is used, so the weighing needs no
// converter. ASCII counts for nothing; a weight is from 0 (never seen in names) to 1.
struct Weight {
  double sum = 0;
  size_t chars = 0;
  void add(double w) {
    sum += w;
    ++chars;
  }
};

bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

void weighGbk(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto a = static_cast<unsigned char>(s[i]);
    if (a < 0x80) {
      ++i;
      continue;
    }
    const auto b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (in(b, 0x30, 0x39)) {  // a four-byte sequence of GB18030: rare characters
      w.add(0);
      i += 4;
      continue;
    }
    const bool gb2312 = in(b, 0xA1, 0xFE);
    if (gb2312 && in(a, 0xB0, 0xD7))
      w.add(1);  // the first level: the 3,755 commonest characters
    else if (gb2312 && in(a, 0xD8, 0xF7))
      w.add(0.3);
    else if (gb2312 && (a == 0xA1 || a == 0xA3))
      w.add(0.8);  // punctuation and full-width forms
    else if (gb2312 && in(a, 0xA2, 0xA9))
      w.add(0.2);  // kana, Greek, Cyrillic, box drawing
    else
      w.add(0.05);  // GBK's extension
    i += 2;
  }
}

void weighBig5(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto a = static_cast<unsigned char>(s[i]);
    if (a < 0x80) {
      ++i;
      continue;
    }
    const auto b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const unsigned code = a * 256u + b;
    if (code >= 0xA440 && code <= 0xC67E)
      w.add(1);  // the 5,401 frequently used characters
    else if (a == 0xA1)
      w.add(0.8);
    else if (in(a, 0xC9, 0xF9))
      w.add(0.3);
    else if (in(a, 0xA2, 0xA3))
      w.add(0.2);
    else
      w.add(0);
    i += 2;
  }
}

void weighShiftJis(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto a = static_cast<unsigned char>(s[i]);
    if (a < 0x80) {
      ++i;
      continue;
    }
    if (in(a, 0xA1, 0xDF)) {  // half-width katakana
      w.add(0.3);
      ++i;
      continue;
    }
    const auto b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const unsigned code = a * 256u + b;
    if ((code >= 0x829F && code <= 0x82F1) || (code >= 0x8340 && code <= 0x8396) ||
        (code >= 0x889F && code <= 0x9872))
      w.add(1);  // hiragana, katakana, the first kanji level
    else if (a == 0x81)
      w.add(0.6);
    else if (a == 0x82)
      w.add(0.5);  // full-width digits and letters
    else if ((code >= 0x989F && code <= 0x9FFC) || (code >= 0xE040 && code <= 0xEAA4))
      w.add(0.3);
    else
      w.add(0.05);
    i += 2;
  }
}

void weighEucKr(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto a = static_cast<unsigned char>(s[i]);
    if (a < 0x80) {
      ++i;
      continue;
    }
    const auto b = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    const bool ks = in(b, 0xA1, 0xFE);
    if (ks && in(a, 0xB0, 0xC8))
      w.add(1);  // the 2,350 Hangul syllables
    else if (ks && (a == 0xA1 || a == 0xA3))
      w.add(0.5);
    else if (ks && in(a, 0xCA, 0xFD))
      w.add(0.2);
    else
      w.add(0.1);
    i += 2;
  }
}

// Russian letters by how often they are written, per mille, in alphabetical order (ё last).
constexpr std::array<int, 33> kRussianFrequency = {80, 16, 45, 17,  30, 85, 9,  16, 74, 12, 35,
                                                   44, 32, 67, 110, 28, 47, 55, 63, 26, 3,  10,
                                                   5,  14, 7,  4,   1,  19, 17, 3,  6,  20, 1};

// A Cyrillic letter in a code page: its place in the alphabet (0 to 32, ё 32) and its case.
struct Letter {
  int index = -1;
  bool upper = false;
};

Letter cyrillicLetter(std::string_view page, unsigned char c) {
  // KOI8-R keeps the letters in the order of their Latin look-alikes.
  static constexpr std::array<unsigned char, 32> kKoiOrder = {
      30, 0,  1,  22, 4,  5,  20, 3, 21, 8,  9, 10, 11, 12, 13, 14,
      15, 31, 16, 17, 18, 19, 6,  2, 28, 27, 7, 24, 29, 25, 23, 26};
  if (page == "CP866") {
    if (in(c, 0x80, 0x9F)) return {c - 0x80, true};
    if (in(c, 0xA0, 0xAF)) return {c - 0xA0, false};
    if (in(c, 0xE0, 0xEF)) return {c - 0xE0 + 16, false};
    if (c == 0xF0) return {32, true};
    if (c == 0xF1) return {32, false};
  } else if (page == "CP1251") {
    if (in(c, 0xC0, 0xDF)) return {c - 0xC0, true};
    if (in(c, 0xE0, 0xFF)) return {c - 0xE0, false};
    if (c == 0xA8) return {32, true};
    if (c == 0xB8) return {32, false};
  } else {
    if (in(c, 0xC0, 0xDF)) return {kKoiOrder[c - 0xC0], false};
    if (in(c, 0xE0, 0xFF)) return {kKoiOrder[c - 0xE0], true};
    if (c == 0xA3) return {32, false};
    if (c == 0xB3) return {32, true};
  }
  return {};
}

bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Words of Russian letters: common letters in a plausible case (all lower, all upper, or one
// capital first) weigh most; a word run into Latin letters is no Russian word.
void weighCyrillic(std::string_view page, std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (cyrillicLetter(page, c).index < 0) {
      w.add(0);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && static_cast<unsigned char>(s[end]) >= 0x80 &&
           cyrillicLetter(page, static_cast<unsigned char>(s[end])).index >= 0)
      ++end;
    const bool mixed = (i > 0 && asciiLetter(static_cast<unsigned char>(s[i - 1]))) ||
                       (end < s.size() && asciiLetter(static_cast<unsigned char>(s[end])));
    size_t uppers = 0;
    bool laterUpper = false;
    for (size_t k = i; k < end; ++k) {
      if (cyrillicLetter(page, static_cast<unsigned char>(s[k])).upper) {
        ++uppers;
        if (k > i) laterUpper = true;
      }
    }
    const size_t len = end - i;
    const bool plausible = uppers == len || !laterUpper;
    for (size_t k = i; k < end; ++k) {
      const Letter l = cyrillicLetter(page, static_cast<unsigned char>(s[k]));
      const double common = std::min(1.0, kRussianFrequency[l.index] / 40.0);
      w.add(mixed ? 0 : (plausible ? 1.0 : 0.5) * (0.5 + 0.5 * common));
    }
    i = end;
  }
}

// Names that are valid UTF-8 through and through: how likely their characters are in a name.
void weighUtf8(std::string_view s, Weight& w) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3040 && cp <= 0x30FF) ||
        (cp >= 0xAC00 && cp <= 0xD7A3))
      w.add(1);  // CJK ideographs, kana, Hangul
    else if ((cp >= 0xC0 && cp <= 0xFF) || (cp >= 0x410 && cp <= 0x451) ||
             (cp >= 0x2010 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
             (cp >= 0xFF00 && cp <= 0xFFEF))
      w.add(0.8);  // Latin-1 and Russian letters, punctuation, full-width forms
    else if (cp >= 0x100 && cp <= 0x17F)
      w.add(0.6);
    else
      w.add(0.1);
  }
}

double weigh(std::string_view page, const std::vector<std::string>& names) {
  Weight w;
  for (const auto& n : names) {
    if (page == "UTF-8")
      weighUtf8(n, w);
    else if (page == "GBK")
      weighGbk(n, w);
    else if (page == "Big5")
      weighBig5(n, w);
    else if (page == "Shift_JIS")
      weighShiftJis(n, w);
    else if (page == "EUC-KR")
      weighEucKr(n, w);
    else
      weighCyrillic(page, n, w);
  }
  return w.chars == 0 ? 0 : w.sum / static_cast<double>(w.chars);
}

}  // namespace

bool isUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool knownNameEncoding(std::string_view requested) {
  return NameEncoding::fromRequest(requested).has_value();
}

std::string chooseNameEncoding(const std::vector<std::string>& oddNames,
                               std::string_view requested) {
  if (!requested.empty() && requested != "auto") return std::string(requested);
  if (oddNames.empty()) return "UTF-8";
  // The detector misreads short GBK names (as WINDOWS-1252 or TIS-620), and GBK is by far the
  // commonest case, so a reading as GB18030 of every name comes first.
  if (allDecode(oddNames, "GBK")) return "GBK";
  std::string detected = detectEncoding(oddNames);
  // Names are never UTF-16 or UTF-32 (a byte-order mark fools the detector into saying so).
  if (detected.empty() || sameText(detected, "ASCII") ||
      sameText(std::string_view(detected).substr(0, 4), "UTF-"))
    return "raw";
  std::string name = choiceName(detected);
  return allDecode(oddNames, name) ? name : "raw";
}

std::optional<std::string> decodeName(std::string_view raw, std::string_view encoding) {
  if (encoding.empty() || sameText(encoding, "raw")) return std::nullopt;
  if (sameText(encoding, "UTF-8")) {
    if (isUtf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  CodePageReader reader(encoding);
  if (!reader.ok()) return std::nullopt;
  return convert(reader, raw);
}

std::string withReplacement(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  appendReplaced(out, raw);
  return out;
}

std::string chooseZipNameEncoding(const std::vector<std::string>& listed,
                                  std::string_view requested) {
  if (!requested.empty() && requested != "auto") return std::string(requested);
  // The names' own bytes, where the archiver lists them read in a code page of its own.
  std::vector<std::string> bytes;
  for (const auto& n : listed) {
    if (auto b = legacyBytesOf(n)) {
      if (bytes.empty()) bytes = listed;
      bytes[static_cast<size_t>(&n - listed.data())] = std::move(*b);
    }
  }
  const std::vector<std::string>& unflagged = bytes.empty() ? listed : bytes;
  // Below this, no page reads the names as text of its script.
  constexpr double kReadsAsText = 0.5;
  std::string best;
  double bestWeight = kReadsAsText;
  // Names written in UTF-8 without the flag (as some zip writers do) read as UTF-8 unless a
  // legacy page reads them as commoner text (a GBK name can be valid UTF-8 by chance: the bytes
  // of 图片 are "ͼƬ").
  if (std::all_of(unflagged.begin(), unflagged.end(),
                  [](const std::string& n) { return isUtf8(n); })) {
    best = "UTF-8";
    bestWeight = std::max(kReadsAsText, weigh("UTF-8", unflagged));
  }
  for (std::string_view page :
       {"GBK", "Big5", "Shift_JIS", "EUC-KR", "CP866", "CP1251", "KOI8-R"}) {
    const double w = weigh(page, unflagged);
    // Earlier pages win a tie: UTF-8, then GBK, by far the commonest.
    if (w < bestWeight || (w == bestWeight && !best.empty())) continue;
    if (!allDecode(unflagged, page, true)) continue;
    best = page;
    bestWeight = w;
  }
  if (!best.empty()) return best;
  return allDecode(unflagged, "CP437", true) ? "CP437" : "raw";
}

std::string weighNameEncoding(const std::vector<std::string>& oddNames) {
  // A byte-order mark says UTF-16 or UTF-32, which names never are: no page reads them.
  for (const auto& n : oddNames) {
    if (n.starts_with("\xFF\xFE") || n.starts_with("\xFE\xFF")) return {};
  }
  // Below this, no page reads the names as text of its script.
  constexpr double kReadsAsText = 0.5;
  std::string best;
  double bestWeight = kReadsAsText;
  for (std::string_view page : {"Big5", "Shift_JIS", "EUC-KR", "CP866", "CP1251", "KOI8-R"}) {
    const double w = weigh(page, oddNames);
    if (w < bestWeight || (w == bestWeight && !best.empty())) continue;
    if (!allDecode(oddNames, page)) continue;
    best = page;
    bestWeight = w;
  }
  if (!best.empty()) return best;
  return allDecode(oddNames, "WINDOWS-1252") ? "Windows-1252" : "";
}

ShownName showLegacyName(std::string_view listed, std::string_view encoding) {
  const std::optional<std::string> bytes = legacyBytesOf(listed);
  const std::string_view raw = bytes ? std::string_view(*bytes) : listed;
  if (encoding.empty() || sameText(encoding, "UTF-8") || sameText(encoding, "raw"))
    return showName(raw, encoding);
  ShownName s;
  s.text.reserve(raw.size() * 3 / 2);
  bool first = true;
  eachComponent(raw, [&](std::string_view part) {
    if (!first) s.text.push_back('/');
    first = false;
    if (auto d = decodeName(part, encoding)) {
      s.text.append(*d);
    } else {
      s.decoded = false;
      appendReplaced(s.text, part);
    }
    return true;
  });
  return s;
}

ShownName showName(std::string_view raw, std::string_view encoding) {
  if (isUtf8(raw)) return {std::string(raw), true};
  ShownName s;
  s.text.reserve(raw.size() * 3 / 2);
  bool first = true;
  eachComponent(raw, [&](std::string_view part) {
    if (!first) s.text.push_back('/');
    first = false;
    if (isUtf8(part)) {
      s.text.append(part);
    } else if (auto d = decodeName(part, encoding)) {
      s.text.append(*d);
    } else {
      s.decoded = false;
      appendReplaced(s.text, part);
    }
    return true;
  });
  return s;
}

}  // namespace tdr
