#pragma once
// The program's command line as UTF-8 text, its own name first. On Windows it is read from the
// wide command line: the narrow argv main() gets holds the ANSI code page's guess, which turns
// Chinese names and emoji into question marks.
#include <string>
#include <vector>

namespace tdr {

std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace tdr
