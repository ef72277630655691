// The technical listing's readers on any text: records of text values, each kept to the byte
// from its line (trailing white space and carriage returns included), a summary of known keys,
// the archive comment inside the text, and answers the page can always be sent.
#include <cstdint>

#include "engine/read/listing_text.h"
#include "engine/read/path_separator.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ojson entries = parseListSLT(text);
  check(entries.is_array(), "entries is a list");
  for (const auto& e : entries) {
    check(e.is_object() && !e.empty(), "a record holds at least one key");
    for (const auto& [k, v] : e.items()) {
      check(v.is_string(), "record values are texts");
      check(!k.empty(), "record keys are names");
      if (k == "Comment" || !v.is_string()) continue;
      // The value is the rest of some line of the text, only its line end taken off.
      const std::string tail = " = " + v.get<std::string>();
      bool found = false;
      for (size_t at = text.find(tail); at != std::string_view::npos && !found;
           at = text.find(tail, at + 1)) {
        std::string_view after = text.substr(at + tail.size());
        if (listedLinesEndCRLF() && after.starts_with('\r')) after.remove_prefix(1);
        found = after.empty() || after.front() == '\n';
      }
      check(found, "a value is the rest of its line");
    }
  }
  ojson s = parseSummary(text);
  for (const auto& [k, v] : s.items()) {
    check(k == "path" || k == "type" || k == "method" || k == "encrypted" || k == "encryption" ||
              k == "physical_size" || k == "physical_size_h",
          "summary keys are the known ones");
    (void)v;
  }
  check(s.contains("encrypted") == s.contains("encryption"), "encryption is told with encrypted");
  if (s.contains("encryption")) {
    const std::string e = s["encryption"];
    check(e == "all" || e == "some" || e == "none", "encryption is all, some or none");
    check((e == "none") == !s["encrypted"].get<bool>(), "encrypted unless none of it is");
  }
  if (auto c = findArchiveComment(text)) {
    check(c->begin < c->end && c->end <= text.size(), "the comment lies inside the text");
    check(c->body.data() >= text.data() &&
              c->body.data() + c->body.size() <= text.data() + text.size(),
          "the comment's body lies inside the text");
  }
  // Sent to the page whatever bytes they hold.
  toJsonText(entries);
  toJsonText(s);
  return 0;
}
