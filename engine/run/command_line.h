#pragma once
// Windows command lines. Windows passes a child one command-line string, which the C run-time
// (and CommandLineToArgvW) split back into arguments; this builds the string so that the split
// gives exactly the arguments given. Pure text work, usable and tested on every platform.
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// One argument as it must stand in the command line: enclosed in double quotes when empty or
// holding a space or tab; a double quote inside preceded by a backslash; backslashes directly
// before a double quote, or before the closing quote, doubled.
std::string quoteWindowsArg(std::string_view arg);

// The program followed by the arguments, each quoted as above, separated by single spaces.
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace tdr
