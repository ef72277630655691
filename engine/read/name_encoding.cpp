#include "engine/read/name_encoding.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/read/code_page.h"
#include "engine/read/name_encoding_table.h"
#include "engine/read/name_encoding_weigh.h"
#include "engine/read/utf8.h"

namespace tdr {
namespace {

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

// The pages weighed, in the order that wins a tie.
constexpr std::array<std::string_view, 10> kPages = {"GBK",    "Big5",        "Shift_JIS", "EUC-JP",
                                                     "EUC-KR", "CP866",       "CP1251",    "KOI8-R",
                                                     "CP437",  "Windows-1252"};
// Below this, no page reads the names as text of its script.
constexpr double kReadsAsText = 0.5;
// The user's own language (the program speaks Chinese): its page wins where the names read
// about as well in another, never against clear evidence.
constexpr std::string_view kUserPage = "GBK";
constexpr double kUserPrior = 0.05;
// Formats of MS-DOS and Windows store names in the system's OEM code page: a zip's names
// without the UTF-8 flag (CP437 is its standard's own), a cab's, an lzh's.
constexpr double kOemPrior = 0.05;

// The one decision over every format's names. legacy: every part of every name is in the
// archive's code page (a zip's unflagged names, a cab's, an lzh's), also one that is valid
// UTF-8 by chance; otherwise the names are those that aren't UTF-8, and their parts that are
// stay as they are.
std::string decide(const std::vector<std::string>& names, bool legacy) {
  // A byte-order mark says UTF-16 or UTF-32, which the names handed over never are.
  for (const auto& n : names) {
    if (n.starts_with("\xFF\xFE") || n.starts_with("\xFE\xFF")) return "raw";
  }
  std::string best;
  double bestWeight = kReadsAsText;
  // Names written in UTF-8 without the flag (as some zip writers do) read as UTF-8 unless a
  // legacy page reads them as commoner text (a GBK name can be valid UTF-8 by chance: the bytes
  // of 图片 are "ͼƬ").
  if (legacy && std::all_of(names.begin(), names.end(), [](const auto& n) { return isUtf8(n); })) {
    best = "UTF-8";
    bestWeight = std::max(kReadsAsText, weighNames("UTF-8", names));
  }
  for (std::string_view page : kPages) {
    // The OEM pages hold the Western letters of these formats' names; Windows-1252 those that
    // Unix and Windows programs write elsewhere.
    if (page == (legacy ? "Windows-1252" : "CP437")) continue;
    std::vector<std::string> restored;
    restored.reserve(names.size());
    for (const auto& n : names) restored.push_back(restoreBackslashes(n, page));
    double w = weighNames(page, restored);
    if (page == kUserPage) w += kUserPrior;
    if (legacy && (page == "CP437" || page == "CP866" || page == "Shift_JIS")) w += kOemPrior;
    // Earlier pages win a tie.
    if (w < bestWeight || (w == bestWeight && !best.empty())) continue;
    if (!allDecode(restored, page, legacy)) continue;
    best = page;
    bestWeight = w;
  }
  if (!best.empty()) return best;
  if (legacy && allDecode(names, "CP437", true)) return "CP437";
  return "raw";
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
  return decide(oddNames, /*legacy=*/false);
}

std::optional<std::string> decodeName(std::string_view raw, std::string_view encoding) {
  if (encoding.empty() || sameEncodingName(encoding, "raw")) return std::nullopt;
  if (sameEncodingName(encoding, "UTF-8")) {
    if (isUtf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  CodePageReader reader(encoding);
  if (!reader.ok()) return std::nullopt;
  if (auto read = convert(reader, raw)) return read;
  // A Shift_JIS name cut after the lead byte of a character whose second byte is "\": the
  // archiver took that byte for a separator (cab, lzh: the formats of Japanese MS-DOS) and wrote
  // the name as a folder (表 is 95 5C). The other pages keep a cut name unread.
  if (encoding != "Shift_JIS") return std::nullopt;
  const std::string whole = restoreBackslashes(std::string(raw) + "/", encoding);
  if (whole.back() == '\\') return convert(reader, whole);
  return std::nullopt;
}

bool namesInOemPage(std::string_view type) { return type == "Cab" || type == "Lzh"; }

std::string withReplacement(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  appendReplaced(out, raw);
  return out;
}

std::string chooseZipNameEncoding(const std::vector<std::string>& listed,
                                  std::string_view requested) {
  if (!requested.empty() && requested != "auto") return std::string(requested);
  if (listed.empty()) return "UTF-8";
  // The names' own bytes, where the archiver lists them read in a code page of its own.
  std::vector<std::string> bytes;
  for (const auto& n : listed) {
    if (auto b = legacyBytesOf(n)) {
      if (bytes.empty()) bytes = listed;
      bytes[static_cast<size_t>(&n - listed.data())] = std::move(*b);
    }
  }
  return decide(bytes.empty() ? listed : bytes, /*legacy=*/true);
}

ShownName showLegacyName(std::string_view listed, std::string_view encoding) {
  const std::optional<std::string> bytes = legacyBytesOf(listed);
  const std::string_view raw = bytes ? std::string_view(*bytes) : listed;
  if (encoding.empty() || sameEncodingName(encoding, "UTF-8") || sameEncodingName(encoding, "raw"))
    return showName(raw, encoding);
  const std::string restored = restoreBackslashes(raw, encoding);
  ShownName s;
  s.text.reserve(raw.size() * 3 / 2);
  bool first = true;
  eachComponent(restored, [&](std::string_view part) {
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
  const std::string restored = restoreBackslashes(raw, encoding);
  ShownName s;
  s.text.reserve(raw.size() * 3 / 2);
  bool first = true;
  eachComponent(restored, [&](std::string_view part) {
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
