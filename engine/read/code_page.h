#pragma once
// The platform's side of reading names in legacy encodings: its converters from an encoding to
// UTF-8, and the bytes of names the archiver converted. name_encoding_posix.cpp uses iconv;
// name_encoding_win.cpp the system's code pages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// Reads bytes in one encoding of name_encoding_table.h (by its name or an alias) as UTF-8. One
// reader is used by one thread at a time.
class CodePageReader {
 public:
  explicit CodePageReader(std::string_view encoding);
  ~CodePageReader();
  CodePageReader(const CodePageReader&) = delete;
  CodePageReader& operator=(const CodePageReader&) = delete;

  // Whether the platform knows the encoding.
  bool ok() const;
  // The bytes as UTF-8; nothing when any byte doesn't read, a sequence cut short at the end
  // included. Nothing is carried over from an earlier call.
  std::optional<std::string> read(std::string_view raw);

 private:
  void* state_ = nullptr;  // the converter (iconv)
  unsigned codePage_ = 0;  // the code page (Windows)
};

// The bytes of a legacy name (a zip's without the UTF-8 flag, a cab's, an lzh's) as the archive
// holds them, given the name as the archiver lists it: 7z.exe hands such names over read in the
// system's OEM code page,
// which gives its bytes back. Nothing where the archiver hands over the bytes themselves (7zz),
// or when the name doesn't go back into that code page.
std::optional<std::string> legacyBytesOf(std::string_view listed);

}  // namespace tdr
