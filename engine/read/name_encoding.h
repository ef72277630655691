#pragma once
// Names inside archives that aren't UTF-8: archives made on Windows in a legacy code page (a zip
// from Chinese Windows stores its names in GBK without saying so). The archiver hands such
// names over as their raw bytes; these functions decide how to read them and read them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s);

// Whether requested is a choice the page may send: "" or "auto" (detect), or one of "UTF-8",
// "GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437", "CP866", "CP1251", "KOI8-R".
bool knownNameEncoding(std::string_view requested);

// The encoding to read the names with. oddNames are the names that aren't UTF-8 (none: "UTF-8").
// Detecting: "GBK" when every one reads as GB18030; otherwise the character-set detector's
// answer when every one reads with it ("Big5", "Shift_JIS", "EUC-KR", "CP437", "WINDOWS-1252",
// ...); otherwise "raw" (kept as bytes). A known requested encoding is answered as given.
std::string chooseNameEncoding(const std::vector<std::string>& oddNames,
                               std::string_view requested);

// A name or path read with encoding, as UTF-8; nothing when any byte of it doesn't read (never
// a part), or when it reads into a control character. Every byte is read with encoding, UTF-8
// text included: for a listing's paths showName is the one to use. "GBK" reads as GB18030, its
// superset. Safe to call from any thread.
std::optional<std::string> decodeName(std::string_view raw, std::string_view encoding);

// A path as it is shown and chosen, component by component: UTF-8 as it is; otherwise read
// with encoding; a component that doesn't read (or any with "raw") with U+FFFD for each byte
// that isn't UTF-8, and decoded false.
struct ShownName {
  std::string text;
  bool decoded = true;
};
ShownName showName(std::string_view raw, std::string_view encoding);

// A path whose archive says it is in its legacy code page (a zip entry without the UTF-8 flag),
// as the archiver lists it: every component of its bytes is read with encoding, also one whose
// bytes happen to be valid UTF-8. With "UTF-8" or "raw" it is showName of the bytes.
ShownName showLegacyName(std::string_view raw, std::string_view encoding);

// The bytes as UTF-8 with one U+FFFD for each broken sequence: the rule of the listing's text,
// so a name that doesn't read is shown, chosen and found the same way everywhere.
std::string withReplacement(std::string_view raw);

// A zip's names without the UTF-8 flag all share one code page, chosen from all of them
// together (those that are valid UTF-8 by chance included): among "UTF-8" (when every one is
// valid UTF-8) and the pages that read every name, the one whose characters are the commonest
// in its own script, earlier ones first on a tie ("UTF-8", "GBK": GB2312's first level;
// "Big5": its common set; "Shift_JIS": kana and the first kanji level; "EUC-KR": Hangul;
// "CP866", "CP1251", "KOI8-R": Russian letters in a plausible case); "CP437", the zip
// standard's own, when none reads as text. A known requested encoding is answered as given.
// The weighing looks only at bytes; whether a page reads a name is decodeName's answer. The
// names are given as the archiver lists them (see showLegacyName).
std::string chooseZipNameEncoding(const std::vector<std::string>& unflagged,
                                  std::string_view requested);

// A detector that only weighs, where the platform has none: among the pages that read every
// name (its parts that are UTF-8 left alone), the one whose characters are the commonest in its
// own script, as chooseZipNameEncoding weighs them ("Big5", "Shift_JIS", "EUC-KR", "CP866",
// "CP1251", "KOI8-R"; GBK is tried before any detector); else "WINDOWS-1252" when it reads
// every name; else empty text. Names that begin with a byte-order mark read with none.
std::string weighNameEncoding(const std::vector<std::string>& oddNames);

}  // namespace tdr
