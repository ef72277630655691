#include "engine/jobs/extract_plan.h"

#include <gtest/gtest.h>

#include "engine/read/parsers.h"

namespace tdr {
namespace {

std::vector<std::string> paths(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.raw + (e.folder ? "/" : ""));
  return out;
}

TEST(ListedEntries, LeadingArchiveRecordsAreNoEntries) {
  struct Case {
    const char* listing;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Path = a.zip\nType = zip\n\n----------\nPath = d\nFolder = +\n\nPath = d/f\nFolder = -\n",
       {"d/", "d/f"}},
      // A tarball: the compressed layer, then the tarball as its one entry.
      {"Path = a.tar.gz\nType = gzip\n\n----------\nPath = a.tar\nSize = 10\n", {"a.tar"}},
      // A volume set: the split, the inner archive's name, the inner archive.
      {"Path = v.7z.001\nType = Split\n----\nPath = v.7z\nSize = 3\n--\nPath = v.7z\nType = 7z\n\n"
       "----------\nPath = r.bin\nAttributes = A -rw-r--r--\n\nPath = s\nAttributes = D "
       "drwxr-xr-x\n",
       {"r.bin", "s/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(listedEntries(parseListSLT(c.listing))), c.want) << c.listing;
  }
}

TEST(RawNames, ChosenPathsMapBackToTheArchiversNames) {
  const std::vector<ListedEntry> entries = {{"\xD6\xD0\xCE\xC4.txt", false},
                                            {"\xCE\xC4/\xCE\xC4.txt", false},
                                            {"plain/x.txt", false},
                                            {"plain", true}};
  struct Case {
    std::vector<std::string> chosen;
    std::string encoding;
    std::vector<std::string> want;  // empty: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"中文.txt", "plain"}, "GBK", {"\xD6\xD0\xCE\xC4.txt", "plain"}, ""},
      // A folder known only by its members, named converted or by its bytes, chosen twice.
      {{"文", "\xCE\xC4"}, "GBK", {"\xCE\xC4"}, ""},
      // Shown with U+FFFD when not read: the page sends back what it was shown.
      {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
       "raw",
       {"\xD6\xD0\xCE\xC4.txt"},
       ""},
      {{"plain/x.txt", "plain/y.txt"}, "GBK", {}, "归档中没有: plain/y.txt"},
      // A prefix of a name is no folder.
      {{"pla"}, "GBK", {}, "归档中没有: pla"},
      {{""}, "GBK", {}, "归档中没有: "},
  };
  for (const auto& c : cases) {
    auto got = rawNamesOf(entries, c.chosen, c.encoding);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tdr
