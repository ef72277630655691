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
// "GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437".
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

}  // namespace tdr
