#pragma once
// The platform's side of reading names in legacy encodings: its converters from an encoding to
// UTF-8 and its detector of an encoding. name_encoding_posix.cpp uses iconv and uchardet;
// name_encoding_win.cpp the system's code pages and the weighing of name_encoding.h.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// Reads bytes in one encoding ("GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437", "CP866",
// "CP1251", "KOI8-R", "WINDOWS-1252", ...) as UTF-8. Names made on Windows use the Windows code
// pages, which extend the standard ones, so those are the ones read with. One reader is used
// by one thread at a time.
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

// The bytes of a zip's name without the UTF-8 flag as the archive holds them, given the name as
// the archiver lists it: 7z.exe hands such names over read in the system's OEM code page,
// which gives its bytes back. Nothing where the archiver hands over the bytes themselves (7zz),
// or when the name doesn't go back into that code page.
std::optional<std::string> legacyBytesOf(std::string_view listed);

// The detector's name for the encoding the names are in ("BIG5", "SHIFT_JIS", "WINDOWS-1252",
// ...), or empty text when it has none.
std::string detectEncoding(const std::vector<std::string>& names);

}  // namespace tdr
