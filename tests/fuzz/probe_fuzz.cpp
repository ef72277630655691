// The probe's reading of any `i` output: the page's lists hold only the page's own values, in
// its order; an output whose tables can't be read offers every choice; the engine's name is
// one of the three shapes whatever the version line says.
// Input: the archiver's output.
#include <algorithm>
#include <cstdint>

#include "engine/read/engine_info.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;

namespace {

// A subsequence of all: only its values, each once, in its order.
bool inOrderOf(const ojson& list, const std::vector<std::string>& all) {
  size_t next = 0;
  for (const auto& v : list) {
    if (!v.is_string()) return false;
    auto at =
        std::find(all.begin() + static_cast<std::ptrdiff_t>(next), all.end(), v.get<std::string>());
    if (at == all.end()) return false;
    next = static_cast<size_t>(at - all.begin()) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> kFormats = {"7z",  "zip", "tar", "gzip", "bzip2", "xz",
                                                    "zst", "br",  "lz4", "lz5",  "liz"};
  static const std::vector<std::string> kMethods = {"LZMA2", "ZSTD",   "BROTLI", "FLZMA2",  "LZ4",
                                                    "LZ5",   "LIZARD", "PPMd",   "Deflate", "Copy"};
  static const std::vector<std::string> kEncryption = {"7zAES", "xchacha20", "xchacha20poly1305",
                                                       "axp",   "axa",       "xaa"};
  const EngineTables t = readEngineTables(out);
  ojson r = probeResult("e", out);
  check(inOrderOf(r["writable_formats"], kFormats), "formats are page values in page order");
  check(inOrderOf(r["writable_methods"], kMethods), "methods are page values in page order");
  check(inOrderOf(r["encryption_methods"], kEncryption), "encryption values in page order");
  if (!t.read) {
    check(r["writable_formats"].size() == kFormats.size(), "unread tables offer every format");
    check(r["writable_methods"].size() == kMethods.size(), "unread tables offer every method");
    check(r["encryption_methods"].size() == kEncryption.size(), "unread tables offer every method");
  }
  const std::string version = r["version"];
  check(version.find('\n') == std::string::npos, "the version is one line");
  check(out.find(version) != std::string_view::npos, "the version is text of the output");
  const EngineTexts n = engineTexts(version);
  check(n.note.starts_with("基于 7-Zip") && n.note.ends_with(" 引擎"), "the note's shape");
  check(n.hashNote.starts_with("引擎: 7-Zip") && n.hashNote.ends_with(" SHA256"), "hash note");
  toJsonText(r);
  return 0;
}
