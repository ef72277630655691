/*
 * Converts text between UTF-8 and UTF-16, and builds error messages and long paths on top of that.
 * Both conversions call the API twice, first for the length and then to fill a string of that
 * size. Lengths are passed explicitly, so no terminating zero is counted.
 */
#include "base/wide_win.h"

#include <windows.h>

namespace tdr::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
  // The system allocated buf, so it is freed here, once narrow has made its own copy of the text.
  if (buf) ::LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::wstring longPath(std::string_view utf8) { return longPath(widen(utf8)); }

std::wstring longPath(std::wstring w) {
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  if (w.starts_with(L"\\\\?\\")) return w;
  const bool driveAbsolute = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  const bool unc = w.starts_with(L"\\\\");
  if (!driveAbsolute && !unc) return w;
  // MAX_PATH is 260, so the prefix starts at 248 characters, the limit Windows sets for creating a
  // folder.
  if (w.size() < MAX_PATH - 12) return w;
  // \\srv\share\x becomes \\?\UNC\srv\share\x, and C:\x becomes \\?\C:\x.
  return unc ? L"\\\\?\\UNC\\" + w.substr(2) : L"\\\\?\\" + w;
}

}  // namespace tdr::win
