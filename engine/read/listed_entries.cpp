#include "engine/read/listed_entries.h"

#include <array>

#include "engine/read/list_stream.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/read/path_separator.h"
#include "engine/read/text.h"

namespace tdr {
namespace {

// A listing's "CRC = 1A2B3C4D"; none when it is empty or isn't eight hexadecimal digits.
std::optional<uint32_t> crcField(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t crc = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return crc;
}

// An entry from a member's record, whose fields field(name) gives ("" when it has none).
template <typename Field>
ListedEntry entryFrom(const Field& field, bool zip, bool oem) {
  ListedEntry e;
  e.raw = field("Path");
  e.folder = field("Folder") == "+" || std::string_view(field("Attributes")).starts_with("D");
  e.legacy = !isAscii(e.raw) && (oem || (zip && !namedInUtf8(field("Characteristics"))));
  e.encrypted = field("Encrypted") == "+";
  if (auto n = parseInt64(field("Size"))) e.size = *n;
  e.crc = crcField(field("CRC"));
  const std::string link = field("Symbolic Link");
  e.absoluteLink = !link.empty() && (link.front() == '/' || link.front() == '\\' ||
                                     (link.size() > 1 && link[1] == ':'));
  return e;
}

}  // namespace

std::string recordField(const ojson& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<ListedEntry> listedEntries(const ojson& records) {
  std::vector<ListedEntry> out;
  if (!records.is_array()) return out;
  // The leading records describe the archive, each with its "Type": one normally, a tarball's
  // two, a volume set's three (the split, the inner archive's name, the inner archive).
  size_t header = 0;
  std::string type;
  for (size_t i = 0; i < records.size() && i < 3; ++i) {
    if (records[i].is_object() && records[i].contains("Type")) {
      header = i + 1;
      type = recordField(records[i], "Type");
    }
  }
  const bool zip = type == "zip";
  const bool oem = namesInOemPage(type);
  for (size_t i = header; i < records.size(); ++i) {
    const ojson& r = records[i];
    if (!r.is_object() || !r.contains("Path")) continue;
    out.push_back(entryFrom([&r](const char* name) { return recordField(r, name); }, zip, oem));
  }
  return out;
}

ListedText listedEntriesOf(std::string_view text) {
  // The fields an entry is made of, kept per record (the last line of a name wins, as in the
  // listing's JSON records): a few short strings each instead of a dozen-key object.
  static constexpr std::array<std::string_view, 9> kKept = {
      "Path", "Folder",        "Attributes", "Characteristics", "Encrypted", "Size",
      "CRC",  "Symbolic Link", "Type"};
  struct Kept {
    std::array<std::string, kKept.size()> values;
    std::array<bool, kKept.size()> present{};
    bool members = false;
  };
  std::vector<Kept> records;
  const char separator = listedPathSeparator();
  forEachListingRecord(text, [&](const std::vector<NameValue>& fields, bool members) {
    Kept k;
    k.members = members;
    for (const auto& f : fields) {
      for (size_t i = 0; i < kKept.size(); ++i) {
        if (f.name != kKept[i]) continue;
        k.values[i] = std::string(f.value);
        k.present[i] = true;
        break;
      }
    }
    if (members && k.present[0]) slashSeparated(k.values[0], separator);
    records.push_back(std::move(k));
  });
  ListedText out;
  size_t header = 0;
  for (size_t i = 0; i < records.size() && i < 3; ++i) {
    if (!records[i].present[8]) continue;
    header = i + 1;
    out.archiveTypes.push_back(records[i].values[8]);
  }
  const bool zip = !out.archiveTypes.empty() && out.archiveTypes.back() == "zip";
  const bool oem = !out.archiveTypes.empty() && namesInOemPage(out.archiveTypes.back());
  out.entries.reserve(records.size() - header);
  for (size_t i = header; i < records.size(); ++i) {
    const Kept& k = records[i];
    if (!k.present[0]) continue;
    out.entries.push_back(entryFrom(
        [&k](std::string_view name) {
          for (size_t j = 0; j < kKept.size(); ++j)
            if (kKept[j] == name) return k.values[j];
          return std::string();
        },
        zip, oem));
  }
  return out;
}

}  // namespace tdr
