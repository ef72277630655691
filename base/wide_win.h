#pragma once
// UTF-8 <-> UTF-16 for the Windows API, and its error texts. Windows-only.
#include <string>
#include <string_view>

namespace tdr::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError()), in UTF-8, without the trailing line end.
std::string errorText(unsigned long code);

// A path as the wide API wants it: backslashes, and the \\?\ prefix once it is absolute and
// longer than MAX_PATH allows (the prefix also keeps trailing dots and spaces, and names like
// CON, as they are).
std::wstring longPath(std::string_view utf8);
std::wstring longPath(std::wstring w);

}  // namespace tdr::win
