/*
 * Pins down how a requested encoding becomes a NameEncoding, how aliases lead to rows of the
 * table, and that the rows can be read with. A request must use a row's own spelling, so "CP932"
 * is refused there, while findNameEncoding takes "cp932" to the Shift_JIS row. The last test walks
 * the table itself, so a new row is checked without an edit here.
 */
#include "engine/read/name_encoding_table.h"

#include <gtest/gtest.h>

#include "engine/read/code_page.h"

namespace tdr {
namespace {

TEST(NameEncodingTable, RequestsAreTheTablesNamesAsSpelledThere) {
  struct Case {
    std::string requested;
    std::optional<std::string> name;  // nothing: refused
    bool detects = false;
  };
  const std::vector<Case> cases = {
      {"", "", true},        {"auto", "", true},
      {"GBK", "GBK"},        {"Shift_JIS", "Shift_JIS"},
      {"EUC-JP", "EUC-JP"},  {"Windows-1252", "Windows-1252"},
      {"gbk", std::nullopt}, {"CP932", std::nullopt},
      {"raw", std::nullopt}, {"latin1", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<NameEncoding> e = NameEncoding::fromRequest(c.requested);
    // Stops the test on a mismatch, so c.name holds a value wherever it is dereferenced below.
    ASSERT_EQ(e.has_value(), c.name.has_value()) << c.requested;
    if (!e) continue;
    EXPECT_EQ(e->name(), *c.name) << c.requested;
    EXPECT_EQ(e->detects(), c.detects) << c.requested;
    EXPECT_EQ(e->automatic(), c.detects) << c.requested;
  }
  // "raw" is refused as a request above, yet it is the name that rawBytes gives.
  EXPECT_EQ(NameEncoding::rawBytes(true).name(), "raw");
  EXPECT_EQ(NameEncoding::utf8(false).name(), "UTF-8");
}

TEST(NameEncodingTable, AliasesFindTheirRowInAnyCase) {
  for (auto [alias, name] :
       std::vector<std::pair<std::string, std::string>>{{"gb2312", "GBK"},
                                                        {"GB18030", "GBK"},
                                                        {"SHIFT_JIS", "Shift_JIS"},
                                                        {"cp932", "Shift_JIS"},
                                                        {"IBM437", "CP437"},
                                                        {"WINDOWS-1251", "CP1251"},
                                                        {"iso-8859-1", "Windows-1252"},
                                                        {"BIG5", "Big5"}}) {
    const NameEncodingInfo* row = findNameEncoding(alias);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(row, nullptr) << alias;
    EXPECT_EQ(row->name, name) << alias;
  }
  EXPECT_EQ(findNameEncoding("TIS-620"), nullptr);
  EXPECT_EQ(findNameEncoding(""), nullptr);
}

// Every row reads with this platform's converters: a choice the page offers always works.
TEST(NameEncodingTable, EveryEncodingHasAConverterHere) {
  for (const auto& row : nameEncodingTable()) {
    CodePageReader reader(row.name);
    EXPECT_TRUE(reader.ok()) << row.name;
    // ASCII must come through unchanged in each page, the double-byte ones included.
    EXPECT_EQ(reader.read("abc.txt"), "abc.txt") << row.name;
  }
}

}  // namespace
}  // namespace tdr
