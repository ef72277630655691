/*
 * Turns the text in which the archiver lists its formats, codecs and hashers into JSON for the
 * page, and its version line into short texts naming the engine. readEngineTables walks the
 * listing once and hands each line to the row reader of the current section, which gives nothing
 * for a line of another shape. probeResult then translates the engine's names into the page's
 * values through the Choice tables. If no formats or no codecs were recognized, it searches the
 * raw text instead. Nothing is kept between calls.
 */
#include "engine/read/engine_info.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/read/text.h"

namespace tdr {
namespace {

// Folds only ASCII letters, whatever the locale. The sizes are compared first because std::equal
// reads as many characters of b as a has.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Empty text fails, so a missing part never passes as a number or as flags.
bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

bool isFormatFlag(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+';
}
bool isCodecFlag(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }

// A format row: flags, name, extensions, signature. A format that can't write prints a space
// where "C" would stand, so its flags start with the next column.
std::optional<EngineTables::Format> formatRow(std::string_view line) {
  auto w = splitWords(line);
  // Besides the letters, at least one "." is required among the flags, which keeps lines of
  // ordinary words from being read as formats.
  if (w.size() < 2 || !allOf(w[0], isFormatFlag) || w[0].find('.') == std::string_view::npos)
    return std::nullopt;
  EngineTables::Format f;
  f.name = std::string(w[1]);
  if (w.size() > 2) f.firstExtension = std::string(w[2]);
  // Only the first flag decides; a "C" further along doesn't make the format writable.
  f.writable = w[0].front() == 'C';
  return f;
}

// A codec row: flags ("E" encodes, "D" decodes), its id in hexadecimal, its name.
std::optional<EngineTables::Codec> codecRow(std::string_view line) {
  auto w = splitWords(line);
  // Digits may stand among the flags: "4ED 303011B BCJ2" is a codec that both encodes and decodes.
  if (w.size() != 3 || !allOf(w[0], isCodecFlag) || !allOf(w[1], isHex)) return std::nullopt;
  EngineTables::Codec c;
  c.encoder = w[0].find('E') != std::string_view::npos;
  c.decoder = w[0].find('D') != std::string_view::npos;
  // Digits alone pass the flag test above, so a line such as "4 1 CRC32" gets this far and is
  // turned away here.
  if (!c.encoder && !c.decoder) return std::nullopt;
  c.id = std::string(w[1]);
  c.name = std::string(w[2]);
  return c;
}

// A hasher row: digest size, id, name.
std::optional<std::string> hasherRow(std::string_view line) {
  auto w = splitWords(line);
  // For example, "32 A SHA256" gives "SHA256"; the size and the id are only checked for shape.
  if (w.size() != 3 || !allOf(w[0], isDigit) || !allOf(w[1], isHex)) return std::nullopt;
  return std::string(w[2]);
}

// The page's values and the names the engine gives the same thing.
struct Choice {
  std::string_view value;
  // The second name stays empty where the engine has just one; named() skips it.
  std::array<std::string_view, 2> names;
};
// The order of this table and the two below is the order in which the page's values appear in the
// result.
constexpr std::array<Choice, 11> kPageFormats = {{{"7z", {"7z"}},
                                                  {"zip", {"zip"}},
                                                  {"tar", {"tar"}},
                                                  {"gzip", {"gzip", "gz"}},
                                                  {"bzip2", {"bzip2", "bz2"}},
                                                  {"xz", {"xz"}},
                                                  {"zst", {"zstd", "zst"}},
                                                  {"br", {"brotli", "br"}},
                                                  {"lz4", {"lz4"}},
                                                  {"lz5", {"lz5"}},
                                                  {"liz", {"lizard", "liz"}}}};
constexpr std::array<Choice, 10> kPageMethods = {{{"LZMA2", {"LZMA2"}},
                                                  {"ZSTD", {"ZSTD"}},
                                                  {"BROTLI", {"BROTLI"}},
                                                  {"FLZMA2", {"FLZMA2"}},
                                                  {"LZ4", {"LZ4"}},
                                                  {"LZ5", {"LZ5"}},
                                                  {"LIZARD", {"LIZARD"}},
                                                  {"PPMd", {"PPMd"}},
                                                  {"Deflate", {"Deflate"}},
                                                  {"Copy", {"Copy"}}}};
constexpr std::array<Choice, 6> kPageEncryption = {{{"7zAES", {"7zAES"}},
                                                    {"xchacha20", {"XChaCha20"}},
                                                    {"xchacha20poly1305", {"XChaCha20-Poly1305"}},
                                                    {"axp", {"AES256CTR+XChaCha20-Poly1305"}},
                                                    {"axa", {"AES256CTR+XChaCha20+Ascon"}},
                                                    {"xaa", {"XChaCha20+AES+AEGIS"}}}};

// The codecs shown as the engine's methods, and its encryption methods beyond the crypto id
// range.
constexpr std::array<std::string_view, 11> kMethods = {"LZMA2", "ZSTD",    "BROTLI", "LZ4",
                                                       "LZ5",   "LIZARD",  "FLZMA2", "PPMd",
                                                       "BZip2", "Deflate", "Copy"};

bool named(std::string_view name, const Choice& c) {
  return std::any_of(c.names.begin(), c.names.end(),
                     [&](std::string_view n) { return !n.empty() && sameName(name, n); });
}

template <size_t N>
ojson allValues(const std::array<Choice, N>& choices) {
  ojson list = ojson::array();
  for (const auto& c : choices) list.push_back(std::string(c.value));
  return list;
}

// 7-Zip's encryption codecs have ids 06F1xxxx and 06F0xxxx: the "6F" range as printed.
bool isCryptoCodec(const EngineTables::Codec& c) {
  // The leading zero isn't printed, so 06F10701 arrives as the seven digits "6F10701". The length
  // check keeps out shorter ids that merely begin with 6F.
  if (c.id.size() == 7 && sameName(c.id.substr(0, 2), "6F")) return true;
  // Encryption codecs with ids outside that range are recognized by name.
  return std::any_of(kPageEncryption.begin(), kPageEncryption.end(),
                     [&](const Choice& e) { return named(c.name, e); });
}

}  // namespace

EngineTables readEngineTables(std::string_view out) {
  EngineTables t;
  enum class Section { None, Formats, Codecs, Hashers } section = Section::None;
  forEachLine(out, [&](std::string_view raw) {
    std::string_view line = withoutCR(raw);
    std::string_view bare = trimSpace(line);
    // A blank line closes the section, so rows after it are ignored until the next heading.
    if (bare.empty()) {
      section = Section::None;
      return;
    }
    if (bare == "Formats:")
      section = Section::Formats;
    else if (bare == "Codecs:")
      section = Section::Codecs;
    else if (bare == "Hashers:")
      section = Section::Hashers;
    else if (section == Section::Formats) {
      // A line that isn't a row, such as a ruler or a note, is skipped without ending the section.
      if (auto f = formatRow(line)) t.formats.push_back(std::move(*f));
    } else if (section == Section::Codecs) {
      if (auto c = codecRow(line)) t.codecs.push_back(std::move(*c));
    } else if (section == Section::Hashers) {
      if (auto h = hasherRow(line)) t.hashers.push_back(std::move(*h));
    }
  });
  // Formats and codecs must both have rows for the tables to be relied on; hashers may be missing.
  t.read = !t.formats.empty() && !t.codecs.empty();
  return t;
}

std::string engineVersionLine(std::string_view out) {
  std::string found;
  bool done = false;
  forEachLine(out, [&](std::string_view line) {
    // The callback can't end the walk, so once the first line with text is found the remaining
    // ones are passed over.
    if (done) return;
    std::string_view t = trimSpace(line);
    if (t.empty()) return;
    found = std::string(t);
    done = true;
  });
  return found;
}

// The code is 0 even when the tables aren't recognized; the lists then come from a plain text
// search and from the page's own tables. Whether the run itself succeeded is for the caller to
// check before this.
ojson probeResult(const std::string& exe, std::string_view out) {
  const EngineTables t = readEngineTables(out);
  ojson r = ojson::object();
  r["code"] = 0;
  r["exe"] = exe;
  r["version"] = engineVersionLine(out);
  ojson methods = ojson::array();
  ojson encryption = ojson::array();
  if (t.read) {
    for (const auto& c : t.codecs) {
      // These two lists keep the engine's spelling and order, while the writable lists further
      // down carry the page's values.
      if (std::any_of(kMethods.begin(), kMethods.end(),
                      [&](std::string_view m) { return sameName(c.name, m); }))
        methods.push_back(c.name);
      if (isCryptoCodec(c)) encryption.push_back(c.name);
    }
    auto hasFormat = [&](std::string_view value) {
      // The result of the search is dereferenced unchecked, so value must be one of the values in
      // kPageFormats.
      const Choice& c = *std::find_if(kPageFormats.begin(), kPageFormats.end(),
                                      [&](const Choice& f) { return f.value == value; });
      return std::any_of(t.formats.begin(), t.formats.end(),
                         [&](const auto& f) { return named(f.name, c); });
    };
    r["methods"] = std::move(methods);
    r["encryption"] = std::move(encryption);
    // A single yes or no: both formats must be known to the engine, but neither has to be
    // writable.
    r["formats"] = hasFormat("7z") && hasFormat("zst");
  } else {
    // Unexpected text: the names found anywhere in it, as the only guide there is.
    for (std::string_view n : kMethods) {
      // Letter case counts here, unlike in sameName, and a name inside a longer word is found too:
      // "LZMA2" matches within "FLZMA2".
      if (out.find(n) != std::string_view::npos) methods.push_back(std::string(n));
    }
    for (const auto& e : kPageEncryption) {
      if (out.find(e.names[0]) != std::string_view::npos)
        encryption.push_back(std::string(e.names[0]));
    }
    r["methods"] = std::move(methods);
    r["encryption"] = std::move(encryption);
    r["formats"] =
        out.find("zstd") != std::string_view::npos && out.find("7z") != std::string_view::npos;
  }
  ojson hashers = ojson::array();
  for (const auto& h : t.hashers) hashers.push_back(h);
  r["hashers"] = std::move(hashers);

  // Without tables no choice can be ruled out, so the page is offered all of its values.
  if (!t.read) {
    r["writable_formats"] = allValues(kPageFormats);
    r["writable_methods"] = allValues(kPageMethods);
    r["encryption_methods"] = allValues(kPageEncryption);
    return r;
  }
  ojson formats = ojson::array();
  for (const auto& c : kPageFormats) {
    bool writable = std::any_of(t.formats.begin(), t.formats.end(), [&](const auto& f) {
      // A format whose name isn't in the table still counts when its first extension is exactly
      // the page's value. One that can only be read counts in neither case.
      return f.writable && (named(f.name, c) || f.firstExtension == c.value);
    });
    if (writable) formats.push_back(std::string(c.value));
  }
  // Generic because the tables differ in length. A codec that only decodes is left out, since
  // these lists say what can be written.
  auto encoded = [&](const auto& choices) {
    ojson list = ojson::array();
    for (const auto& c : choices) {
      if (std::any_of(t.codecs.begin(), t.codecs.end(),
                      [&](const auto& k) { return k.encoder && named(k.name, c); }))
        list.push_back(std::string(c.value));
    }
    return list;
  };
  r["writable_formats"] = std::move(formats);
  r["writable_methods"] = encoded(kPageMethods);
  r["encryption_methods"] = encoded(kPageEncryption);
  return r;
}

// The version is optional in each text: a line that doesn't start with "7-Zip", or has no plain
// number, gives texts with the bare name.
EngineTexts engineTexts(std::string_view versionLine) {
  auto w = splitWords(versionLine);
  std::string version;
  bool fork = false;
  if (!w.empty() && w[0] == "7-Zip") {
    // The colon ends the part that names the program. The loop goes on after the version is found
    // because "ZS" may follow it.
    for (size_t i = 1; i < w.size() && w[i] != ":"; ++i) {
      std::string_view x = w[i];
      size_t dot = x.find('.');
      // Digits are needed on both sides of the first dot: "1.5" is taken, but "v1.5" isn't because
      // of its letter, nor "1.5.2" because "5.2" still holds a dot. The first match stays.
      if (version.empty() && dot != std::string_view::npos && dot > 0 &&
          allOf(x.substr(0, dot), isDigit) && allOf(x.substr(dot + 1), isDigit))
        version = std::string(x);
      if (x == "ZS") fork = true;
    }
  }
  if (fork) {
    // Without a version the whole bracket is dropped, so no empty gap shows in the text.
    std::string inner = version.empty() ? std::string() : " (7-Zip " + version + " ZS)";
    return {"基于 7-Zip-zstd-crypto" + inner + " 引擎", "7-Zip ZS 引擎",
            "引擎: 7-Zip-zstd-crypto SHA256"};
  }
  std::string name = version.empty() ? "7-Zip" : "7-Zip " + version;
  return {"基于 " + name + " 引擎", name + " 引擎", "引擎: " + name + " SHA256"};
}

}  // namespace tdr
