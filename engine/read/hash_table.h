#pragma once
// The archiver's hash table ("h") read back as the checksums of the chosen paths.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

// Checksums of the chosen paths read from the archiver's hash table: [{"file", "sha256"}, ...]
// in the order chosen; a chosen folder gives a row per file in it, in the archiver's order,
// its file the folder joined with the path printed below it. Rows name only the last element
// of a path, so they are matched to the chosen paths by name and order; text in the names never
// counts as a digest. A table that can't be matched to the chosen paths is an error, never a
// guess.
struct HashTable {
  ojson results = ojson::array();
  std::string error;  // why no checksums could be read; empty on success
};
HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out);
// The same for a table of several digests ("CRC32", "SHA1", "SHA256", "MD5", in any order the
// archiver prints them): each result has a key per algorithm asked for, its name in lower case
// ("crc32"). A table without one of them is an error.
HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out,
                        const std::vector<std::string>& algorithms);

}  // namespace tdr
