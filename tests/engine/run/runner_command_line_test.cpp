// Windows command-line quoting, checked by hand-made vectors and by splitting the result back
// the way the C run-time does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/run/command_line.h"
#include "engine/run/process.h"
#include "engine/run/run_texts.h"

namespace tdr {
namespace {

// Quotes go around an argument only when it is empty or holds a space or tab; a quote mark alone
// is just escaped. Backslashes are doubled only before a quote mark, the added closing one
// included. In a\"b the one backslash becomes two and the quote's own escape makes three.
TEST(QuoteWindowsArg, Vectors) {
  struct Case {
    std::string arg;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},  // no quotes around it, so the backslash stays single
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(\\server\share\a b\)", R"("\\server\share\a b\\")"},
      {R"(\\server\share\ab)", R"(\\server\share\ab)"},
      {R"(a\\b c)", R"("a\\b c")"},  // backslashes not before a quote stay as they are
      {"中文 名字.7z", "\"中文 名字.7z\""},
      {"-p", "-p"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.want) << c.arg;
}

// The C run-time's split of a command line (after the program name), for the round trip.
std::vector<std::string> splitArgs(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool inQuotes = false;
    while (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t'))) {
      // A run of backslashes is counted first, because its meaning depends on whether a quote mark
      // follows.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote mark, each pair of backslashes stands for one, and an odd one left over
        // makes the mark literal. Three and a mark give \" in the argument; two and a mark give
        // one backslash and open or close quoting.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg.push_back('"');
        } else if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled mark inside quotes is one literal mark, and the quoting goes on.
          arg.push_back('"');
          ++i;
        } else {
          inQuotes = !inQuotes;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        // Checked again because the backslashes may have reached the end of the line or a
        // separator, which must end the argument and not join it.
        if (i < line.size() && (inQuotes || (line[i] != ' ' && line[i] != '\t')))
          arg.push_back(line[i++]);
      }
    }
    // Pushed even when empty, so that "" on the line comes back as an empty argument.
    out.push_back(arg);
  }
  return out;
}

// The arguments mix spaces, tabs, quote marks and trailing backslashes, where a wrong count of
// backslashes would merge or split neighbours.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::string> args = {"a",
                                         "",
                                         " ",
                                         "\"",
                                         "\\",
                                         "\\\\",
                                         "\\\"",
                                         "a b\\",
                                         "\"a b\"",
                                         "x\t\"y\\\\\"z\\",
                                         R"(\\server\share\a b\)",
                                         "-pp a\"ss",
                                         "end\\\\\\"};
  std::string line = windowsCommandLine("C:\\Program Files\\7-Zip\\7z.exe", args);
  // Spelled out as well, since a round trip alone would also accept needless quotes, such as "a"
  // for a.
  EXPECT_TRUE(line.starts_with("\"C:\\Program Files\\7-Zip\\7z.exe\" a \"\" \" \" \\\" "));
  std::vector<std::string> split = splitArgs(line);
  ASSERT_FALSE(split.empty());
  // The splitter treats the program's path like the other arguments. That works here because no
  // backslash in it stands before a quote mark.
  EXPECT_EQ(split.front(), "C:\\Program Files\\7-Zip\\7z.exe");
  EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), args);
}

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

// Exit codes above 65,535 are Windows status codes, read in hexadecimal.
TEST(ExitStatusText, DecimalThenHex) {
  struct Case {
    uint32_t code;
    const char* want;
  };
  // 65535 and 65536 are the two sides of the switch. The hexadecimal is lower case and not padded,
  // so 65536 reads 0x10000.
  const Case cases[] = {{1, "exit status 1"},
                        {2, "exit status 2"},
                        {255, "exit status 255"},
                        {65535, "exit status 65535"},
                        {65536, "exit status 0x10000"},
                        {0xc0000005u, "exit status 0xc0000005"},
                        {0xffffffffu, "exit status 0xffffffff"}};
  for (const auto& c : cases) EXPECT_EQ(exitStatusText(c.code), c.want) << c.code;
}

}  // namespace
}  // namespace tdr
