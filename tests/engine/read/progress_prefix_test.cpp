/*
 * Runs matchProgressPrefix over lines that do and don't start with a percentage, then checks where
 * the rest of the line begins.
 */
#include <gtest/gtest.h>

#include "engine/read/progress.h"

namespace tdr {
namespace {

TEST(Patterns, ProgressPercentage) {
  struct Case {
    std::string line;
    // Whether the line's end counts as the space needed after "%": "45%" gives nothing when false,
    // 45 when true.
    bool endIsSpace;
    std::optional<int> percent;
  };
  const std::vector<Case> table = {
      {" 45% dir/file.bin", false, 45},
      {"7% x", false, 7},
      {"\t\f 100%\tx", false, 100},
      {"999% ", false, 999},
      {"45%", false, {}},
      {"45%", true, 45},
      {"  0%", true, 0},
      {"1234% x", false, {}},
      {"45%x", false, {}},
      {"a 5% x", false, {}},
      {"%", true, {}},
      {"", true, {}},
      {"45 % x", false, {}},
      {"\v45% x", false, {}},
      {"０5% x", false, {}},
  };
  for (const auto& c : table) {
    auto m = matchProgressPrefix(c.line, c.endIsSpace);
    ASSERT_EQ(m.has_value(), c.percent.has_value()) << c.line;
    if (m) {
      EXPECT_EQ(m->percent, *c.percent) << c.line;
    }
  }
  auto m = matchProgressPrefix(" 45% file");
  ASSERT_TRUE(m);
  // The length takes in the blanks on both sides: " 45% " is 5 bytes, which leaves "file".
  EXPECT_EQ(std::string_view(" 45% file").substr(m->length), "file");
}

}  // namespace
}  // namespace tdr
