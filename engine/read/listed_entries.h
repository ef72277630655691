#pragma once
// The entries of the archiver's listing, read from its records or straight from its text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

// An entry of a listing: its path as the archiver prints it (bytes that need not be UTF-8) and
// whether it is a folder.
struct ListedEntry {
  std::string raw;
  bool folder = false;
  // A zip entry without the UTF-8 flag whose path isn't ASCII: its whole name is in the
  // archive's legacy code page.
  bool legacy = false;
  bool encrypted = false;       // its data needs the password
  int64_t size = -1;            // -1: not listed
  std::optional<uint32_t> crc;  // the CRC32 of its data, where the format keeps one
  // A symbolic link to an absolute path: the archiver roots it in the folder it writes into,
  // so it is rewritten on the way out of a staging folder.
  bool absoluteLink = false;
};
// The entries of parseListSLT's records: the blocks with a path after those that describe the
// archive (up to three leading records, the last of them with a "Type").
std::vector<ListedEntry> listedEntries(const ojson& records);
// The same read straight from the listing's text, with the archive's own records' types (the
// last is the archive's): without the records as JSON, which for 100,000 entries take longer to
// build and free than the archiver takes to list them.
struct ListedText {
  std::vector<ListedEntry> entries;
  std::vector<std::string> archiveTypes;
};
ListedText listedEntriesOf(std::string_view text);

// A record's text field, or empty text when it has none.
std::string recordField(const ojson& record, const char* name);

}  // namespace tdr
