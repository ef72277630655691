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

// The encoding to read the names with. oddNames are the names that aren't UTF-8 (none: "UTF-8")
// of an archive whose names carry no code page of their own (tar, cpio, 7z, rar, ...); their
// parts that are UTF-8 stay as they are. Detecting: among the pages that read every name, the
// one whose characters are the most plausible in names (name_encoding_weigh.h), its own
// language's commonest first, the user's language (Chinese: "GBK") winning where they read
// about as well; "raw" (kept as bytes) when none reads them as text. A requested encoding is
// answered as given.
std::string chooseNameEncoding(const std::vector<std::string>& oddNames,
                               std::string_view requested);

// A name or path read with encoding, as UTF-8; nothing when any byte of it doesn't read (never
// a part), or when it reads into a control character. Every byte is read with encoding, UTF-8
// text included: for a listing's paths showName is the one to use. "GBK" reads as GB18030, its
// superset. A Shift_JIS name that ends in a lead byte reads as if its "\" followed (the
// archiver made a folder of the name before it). Safe to call from any thread.
std::optional<std::string> decodeName(std::string_view raw, std::string_view encoding);

// A path as it is shown and chosen, component by component: UTF-8 as it is; otherwise read
// with encoding, after the "/" that stand for a second byte "\" are given back
// (restoreBackslashes); a component that doesn't read (or any with "raw") with U+FFFD for each byte
// that isn't UTF-8, and decoded false.
struct ShownName {
  std::string text;
  bool decoded = true;
};
ShownName showName(std::string_view raw, std::string_view encoding);

// A path whose archive says it is in its legacy code page (a zip entry without the UTF-8 flag,
// any cab or lzh entry), as the archiver lists it: every component of its bytes is read with
// encoding, also one whose bytes happen to be valid UTF-8. With "UTF-8" or "raw" it is showName of
// the bytes.
ShownName showLegacyName(std::string_view raw, std::string_view encoding);

// Whether an archive of the type (the listing's "Type") stores every name in the OEM code page
// of the system that made it, with no flag for UTF-8: "Cab" and "Lzh".
bool namesInOemPage(std::string_view type);

// The bytes as UTF-8 with one U+FFFD for each broken sequence: the rule of the listing's text,
// so a name that doesn't read is shown, chosen and found the same way everywhere.
std::string withReplacement(std::string_view raw);

// The names of an archive that stores them in its system's OEM code page all share one page,
// chosen from all of them together (those that are valid UTF-8 by chance included): a zip's
// names without the UTF-8 flag, a cab's and an lzh's. The same weighing as chooseNameEncoding,
// "UTF-8" among the candidates when every name is valid UTF-8, the OEM pages (CP437, CP866,
// Shift_JIS) slightly first; "CP437", the zip standard's own, when none reads as text. Where
// the archiver turned a "\" of the names into "/" (cab, lzh: the second byte of a Shift_JIS,
// GBK or Big5 character), that is undone first (restoreBackslashes). The names are given as
// the archiver lists them (see showLegacyName). A requested encoding is answered as given.
std::string chooseZipNameEncoding(const std::vector<std::string>& unflagged,
                                  std::string_view requested);

}  // namespace tdr
