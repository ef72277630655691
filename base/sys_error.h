#pragma once
// How a failed system call is told: what was being done, then the system's own words for its
// error number (errno on POSIX, GetLastError() on Windows).
#include <string>
#include <string_view>

namespace tdr {

// The system's text for an error number (on Windows in UTF-8, without its line end).
std::string systemErrorText(unsigned long code);

// "what: <the system's text for code>".
std::string sysError(std::string_view what, unsigned long code);

}  // namespace tdr
