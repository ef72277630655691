// Legacy names of cab, lzh, cpio and tar against the real archiver: listed, extracted and
// chosen with the one detector, as the archiver hands the names over (bytes, with a cab's and
// an lzh's 0x5C made "/").
#include <algorithm>

#include "tests/engine/real/legacy_formats.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::RealEngine;
using test::writeFile;

std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_directory()) rel += "/";
    names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class NameFormats : public RealEngine {};

TEST_F(NameFormats, EachFormatsNamesAreListedAndExtractedInTheirEncoding) {
  struct Case {
    std::string file, bytes, encoding;
    std::vector<std::string> listed;     // the files' paths as listed
    std::vector<std::string> extracted;  // the tree on disk; empty: as listed
  };
  const std::string sjisTable = "\x95\\\\\x82\xBE\x82\xE6\\\x8A\xBF\x8E\x9A.txt";  // 表\だよ\漢字
  const std::string sjisPaper = "\x8E\x91\x97\xBF\\\x90\xE0\x96\xBE\x8F\x91.txt";  // 資料\説明書
  const std::vector<Case> cases = {
      {"sjis.cab",
       test::cabOf({sjisTable, sjisPaper}),
       "Shift_JIS",
       {"表/だよ/漢字.txt", "資料/説明書.txt"}},
      {"sjis.lzh",
       test::lzhOf({sjisPaper,
                    "\x83"
                    "e\x83X\x83g.txt"}),
       "Shift_JIS",
       {"テスト.txt", "資料/説明書.txt"},
       {"テスト.txt", "資料/", "資料/説明書.txt"}},
      {"cp866.cpio", test::cpioOf({"\x8F\x90\x88\x82\x85\x92"}), "CP866", {"ПРИВЕТ"}},
      {"koi8.cpio", test::cpioOf({"\xF0\xF2\xE9\xF7\xE5\xF4"}), "KOI8-R", {"ПРИВЕТ"}},
      {"eucjp.cpio", test::cpioOf({"\xB4\xC1\xBB\xFA.txt"}), "EUC-JP", {"漢字.txt"}},
      {"latin1.tar",
       test::tarOf({"umlauts-\xC4\xD6\xDC\xE4\xF6\xFC\xDF"}),
       "Windows-1252",
       {"umlauts-ÄÖÜäöüß"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeFile(path(c.file), c.bytes);
    const ojson listed = call("TdrListArchive", ojson::array({str(c.file), ""}));
    ASSERT_EQ(listed["code"], 0) << toJsonText(listed);
    EXPECT_EQ(listed["summary"]["name_encoding"], c.encoding);
    EXPECT_EQ(listed["summary"]["name_encoding_auto"], true);
    std::vector<std::string> files;
    for (const auto& e : listed["entries"])
      if (!e.contains("Type") && e.value("Folder", "") != "+") files.push_back(e.value("Path", ""));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.listed);
    // A name whose second byte the archiver made a separator is written split on disk: only
    // those without one are extracted here.
    if (c.file == "sjis.cab") continue;
    const fs::path out = path("out-" + c.file);
    const ojson t =
        runJob("TdrExtract", ojson::array({{{"archive", str(c.file)}, {"dest", out.string()}}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(tree(out), c.extracted.empty() ? c.listed : c.extracted);
  }
}

// A chosen entry of a cab whose 表 the archiver listed as "\x95/": found by the name shown,
// and tested.
TEST_F(NameFormats, AChosenEntryIsFoundByItsShownNameAfterTheBackslashIsGivenBack) {
  writeFile(path("a.cab"), test::cabOf({"\x95\\\\a.txt", "\x95\\\\b.txt"}));
  const ojson t = runJob("TdrTestArchive", ojson::array({str("a.cab"), ""}));
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
  const ojson listed = call("TdrListArchive", ojson::array({str("a.cab"), ""}));
  EXPECT_EQ(listed["summary"]["name_encoding"], "Shift_JIS");
  const ojson x = runJob("TdrExtract", ojson::array({{{"archive", str("a.cab")},
                                                      {"dest", str("out")},
                                                      {"entries", ojson::array({"表/b.txt"})}}}));
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  // The archiver writes it below a folder of the lead byte, which reads as 表 on the way out.
  EXPECT_EQ(tree(path("out")), (std::vector<std::string>{"表/", "表/b.txt"}));
}

}  // namespace
}  // namespace tdr
