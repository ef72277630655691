// Failure texts from any archiver words: always a Chinese sentence first, never a character cut
// in two. The files named as written from a wrong password: each the rest of its line.
// Input: a first byte choosing the archive's name, then the standard-error text.
#include <cstdint>

#include "engine/read/failure_text.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tdr;
using tdr::fuzz::check;
using tdr::fuzz::validUtf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kArchives[] = {"", "a.7z", "/x/vol.7z.001", "v.zip.002/", "c\\d.123"};
  const char* archive = kArchives[data[0] % 5];
  std::string_view err(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::string_view error : {std::string_view("exit status 2"), std::string_view("")}) {
    Failure f = explainFailure(err, error, archive);
    check(!f.text.empty(), "a failure has a text");
    check(static_cast<unsigned char>(f.text[0]) >= 0xE4, "the text leads with Chinese");
    if (validUtf8(err)) check(validUtf8(f.text), "valid words stay valid UTF-8");
    check(failureText(err, error, archive) == f.text, "failureText is the same text");
  }
  for (const std::string& name : writtenFromWrongPassword(err)) {
    check(!name.empty(), "a named file has a name");
    check(name.find('\n') == std::string::npos, "a name is one line");
    // The rest of a line of the archiver's, less a CR before its end.
    const std::string named = "Wrong password? : " + name;
    check(err.find(named + "\n") != std::string_view::npos ||
              err.find(named + "\r\n") != std::string_view::npos || err.ends_with(named) ||
              err.ends_with(named + "\r"),
          "a name is the rest of its line");
  }
  return 0;
}
