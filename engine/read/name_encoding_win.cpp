// Legacy encodings through the system's code pages, and our own weighing as the detector (the
// system's detector isn't there everywhere).
#include <windows.h>

#include <array>
#include <utility>

#include "engine/read/code_page.h"
#include "engine/read/name_encoding.h"

namespace tdr {
namespace {

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The Windows code page of an encoding's name, 0 when there is none. GBK is read as GB18030
// (54936), which also reads the rare characters of four bytes; where that page isn't there
// (Wine has none), with 936.
unsigned codePageOf(std::string_view encoding) {
  static constexpr std::array<std::pair<std::string_view, unsigned>, 19> kPages = {{
      {"GBK", 54936},    {"GB2312", 54936},      {"GB18030", 54936}, {"CP936", 936},
      {"Big5", 950},     {"CP950", 950},         {"Shift_JIS", 932}, {"CP932", 932},
      {"EUC-KR", 949},   {"CP949", 949},         {"CP437", 437},     {"IBM437", 437},
      {"CP866", 866},    {"IBM866", 866},        {"CP1251", 1251},   {"WINDOWS-1251", 1251},
      {"KOI8-R", 20866}, {"WINDOWS-1252", 1252}, {"CP1252", 1252},
  }};
  for (const auto& [name, page] : kPages) {
    if (sameText(name, encoding)) return page;
  }
  return 0;
}

}  // namespace

CodePageReader::CodePageReader(std::string_view encoding) : codePage_(codePageOf(encoding)) {
  if (codePage_ == 54936 && !::IsValidCodePage(codePage_)) codePage_ = 936;
  if (codePage_ != 0 && !::IsValidCodePage(codePage_)) codePage_ = 0;
}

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

std::string detectEncoding(const std::vector<std::string>& names) {
  return weighNameEncoding(names);
}

}  // namespace tdr
