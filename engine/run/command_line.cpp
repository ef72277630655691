/*
 * Quotes each argument in one pass, counting the current run of backslashes because their meaning
 * depends on whether a double quote follows.
 */
#include "engine/run/command_line.h"

namespace tdr {

std::string quoteWindowsArg(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (enclose) out.push_back('"');
  size_t slashes = 0;  // backslashes just written, not yet followed by anything else
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // The run is already in out, so as many again double it and one more escapes the quote: a\"b
      // becomes a\\\"b.
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  if (enclose) {
    // Without enclosing quotes, trailing backslashes stay single.
    out.append(slashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArg(program);
  for (const auto& a : args) {
    line.push_back(' ');
    line += quoteWindowsArg(a);
  }
  return line;
}

}  // namespace tdr
