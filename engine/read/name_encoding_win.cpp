// Legacy encodings through the system's code pages.
#include <windows.h>

#include "engine/read/code_page.h"
#include "engine/read/name_encoding_table.h"

namespace tdr {
namespace {

// The Windows code page of an encoding's name, 0 when there is none.
unsigned codePageOf(std::string_view encoding) {
  const NameEncodingInfo* row = findNameEncoding(encoding);
  if (!row) return 0;
  if (::IsValidCodePage(row->codePage)) return row->codePage;
  return row->fallbackCodePage != 0 && ::IsValidCodePage(row->fallbackCodePage)
             ? row->fallbackCodePage
             : 0;
}

}  // namespace

CodePageReader::CodePageReader(std::string_view encoding) : codePage_(codePageOf(encoding)) {}

CodePageReader::~CodePageReader() = default;

bool CodePageReader::ok() const { return codePage_ != 0; }

std::optional<std::string> CodePageReader::read(std::string_view raw) {
  if (codePage_ == 0) return std::nullopt;
  if (raw.empty()) return std::string();
  if (raw.size() > 0x7FFFFFFF / 4) return std::nullopt;
  const int rawSize = static_cast<int>(raw.size());
  // MB_ERR_INVALID_CHARS: a byte that doesn't read fails the whole name instead of becoming a
  // default character.
  const int wide =
      ::MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, raw.data(), rawSize, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  if (::MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, raw.data(), rawSize, w.data(), wide) !=
      wide)
    return std::nullopt;
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), wide, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), wide, out.data(), bytes,
                            nullptr, nullptr) != bytes)
    return std::nullopt;
  return out;
}

std::optional<std::string> legacyBytesOf(std::string_view listed) {
  if (listed.empty() || listed.size() > 0x7FFFFFFF / 4) return std::nullopt;
  const int n = static_cast<int>(listed.size());
  const int wide =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, listed.data(), n, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, listed.data(), n, w.data(), wide);
  // No best fit: a character that the page hasn't got is no reading of the archive's bytes.
  BOOL lost = FALSE;
  const int bytes = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, w.data(), wide, nullptr,
                                          0, nullptr, &lost);
  if (bytes <= 0 || lost) return std::nullopt;
  std::string out(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, w.data(), wide, out.data(), bytes, nullptr,
                        &lost);
  if (lost) return std::nullopt;
  return out;
}

}  // namespace tdr
