// The listing read as it arrives, on any text cut into any pieces: the same records and summary
// as the whole-text readers, written as the serialiser writes them; the compact listing is JSON
// whose columns agree and whose paths are the records' paths.
#include <cstdint>

#include "engine/read/list_stream.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding_table.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the size of the pieces.
  const size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto streamed = [&](ListingShape shape, size_t& header) {
    ListingStream s(shape);
    for (size_t at = 0; at < text.size(); at += piece) s.feed(text.substr(at, piece));
    std::string out = s.finish({});
    header = s.headerRecords();
    return out;
  };
  size_t header = 0;
  const std::string records = streamed(ListingShape::Records, header);
  ojson want = ojson::object();
  want["code"] = 0;
  want["entries"] = parseListSLT(text);
  want["summary"] = parseSummary(text);
  check(header <= want["entries"].size(), "no more leading records than records");
  want["summary"]["header_records"] = header;
  want["summary"]["entry_count"] = want["entries"].size() - header;
  want["summary"]["name_encoding"] = "UTF-8";
  want["summary"]["name_encoding_auto"] = true;
  want["summary"]["name_encodings"] = ojson::array();
  for (const auto& row : nameEncodingTable()) want["summary"]["name_encodings"].push_back(row.name);
  check(records == toJsonText(want), "the same answer as the whole-text readers");

  size_t viewHeader = 0;
  const std::string viewText = streamed(ListingShape::View, viewHeader);
  ojson view = ojson::parse(viewText, nullptr, false);
  check(!view.is_discarded() && view.is_object(), "the compact listing is JSON");
  // Compared as the page gets both: names that aren't UTF-8 carry U+FFFD in either.
  const ojson entries = ojson::parse(records)["entries"];
  const size_t n = entries.size() - header;
  check(view["header"].size() == header, "the leading records are the header");
  for (const char* column : {"dir", "name", "size", "packed", "mtime", "is_dir"})
    check(view[column].size() == n, "a column per entry");
  for (size_t i = 0; i < n; ++i) {
    const std::string dir = view["dirs"].at(view["dir"][i].get<size_t>());
    const std::string name = view["name"][i];
    const std::string path = dir.empty() ? name : dir + "/" + name;
    const ojson& e = entries[header + i];
    check(path == e.value("Path", std::string()), "the split gives the path back");
  }
  return 0;
}
