// The result a finished job tells names what it really wrote: the volumes of a split archive,
// and what an extraction wrote, replaced, kept beside or skipped where names were taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/real_engine.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

// Each test runs a real job and compares its whole result sentence, so a change of one word or
// mark in the engine's texts fails here.
class ResultTexts : public RealEngine {
 protected:
  // GTEST_SKIP returns from this function, so the check has to come before the base set-up:
  // without 7zz that set-up isn't run.
  void SetUp() override {
    if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
    RealEngine::SetUp();
  }

  // The flag is derived from the conflict word, so a request can't ask for "skip" and overwriting
  // at once.
  ojson extract(const std::string& archive, const std::string& dest, const std::string& conflict) {
    return runJob("TdrExtract", ojson::array({{{"archive", archive},
                                               {"dest", dest},
                                               {"conflict", conflict},
                                               {"overwrite", conflict == "overwrite"}}}));
  }
};

TEST_F(ResultTexts, ASplitArchiveIsNamedByItsVolumes) {
  // 2 MiB of random bytes stored at level 0 fill two 1 MiB volumes, and the headers on top spill
  // into a third, hence .003 below.
  writeRandomFile(path("src/big.bin"), 2 << 20);
  struct Case {
    bool testAfter;
    std::string said;
  };
  const std::string volumes = str("out/vol.7z.001") + " – vol.7z.003（共 3 个分卷）";
  for (const Case& c :
       {Case{false, "压缩完成: " + volumes}, Case{true, "压缩完成并测试通过: " + volumes}}) {
    SCOPED_TRACE(c.said);
    // Both rounds write the same volume names, so the second has to start without those of the
    // first.
    fs::remove_all(path("out"));
    const ojson t = compress({{"archive", str("out/vol.7z")},
                              {"sources", {str("src/big.bin")}},
                              {"format", "7z"},
                              {"level", 0},
                              {"volumes", "1m"},
                              {"test_after", c.testAfter}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], c.said);
    // What the page opens and measures is a file that exists.
    EXPECT_EQ(t["output"], str("out/vol.7z.001"));
    EXPECT_FALSE(fs::exists(path("out/vol.7z")));
    EXPECT_TRUE(fs::exists(path("out/vol.7z.003")));
  }
  // One volume only: just its name.
  writeFile(path("small/a.txt"), "a");
  const ojson t = compress({{"archive", str("out/one.7z")},
                            {"sources", {str("small/a.txt")}},
                            {"format", "7z"},
                            {"volumes", "1m"}});
  // The volume suffix stays even when there is a single volume, but the last name and the count
  // are left out.
  EXPECT_EQ(t["result"], "压缩完成: " + str("out/one.7z.001"));
}

TEST_F(ResultTexts, AnExtractionSaysWhatItWroteWhereNamesWereTaken) {
  writeFile(path("src/a.txt"), "new a");
  writeFile(path("src/b.txt"), "new b");
  writeFile(path("src/d/c.txt"), "new c");
  // The sources are given one by one, so the members are a.txt, b.txt and d/c.txt without a
  // leading src/, the same form as the names in `there`.
  ASSERT_EQ(compress({{"archive", str("three.7z")},
                      {"sources", {str("src/a.txt"), str("src/b.txt"), str("src/d")}}})["status"],
            "done");
  struct Case {
    std::string conflict;
    // Files put into the destination before the extraction. With a.txt there and "skip", 3 members
    // less 1 taken give the 2 written.
    std::vector<std::string> there;
    std::string said;
  };
  const std::string dest = str("dest");
  // A folder the destination lacks moves in whole: its files count as written all the same.
  const Case cases[] = {
      {"skip", {}, "解压完成: " + dest},
      {"skip",
       {"a.txt"},
       "解压完成: " + dest + "（写入 2 个文件；跳过 1 个已存在的项，原文件保留）"},
      {"skip",
       {"a.txt", "b.txt"},
       "解压完成: " + dest + "（写入 1 个文件；跳过 2 个已存在的项，原文件保留）"},
      {"skip",
       {"a.txt", "b.txt", "d/c.txt"},
       "未写入任何文件: " + dest + " 中已有同名的 3 项，均已跳过，原文件保留"},
      {"overwrite", {"a.txt"}, "解压完成: " + dest + "（写入 3 个文件，其中 1 个覆盖了原文件）"},
      {"rename",
       {"a.txt", "b.txt"},
       "解压完成: " + dest + "（写入 3 个文件，其中 2 个与原文件重名，已改名保存）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    fs::remove_all(path("dest"));
    fs::create_directories(path("dest"));
    for (const auto& name : c.there) writeFile(path("dest/" + name), "mine");
    const ojson t = extract(str("three.7z"), dest, c.conflict);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], c.said);
    // A count of 3 stands for "d/c.txt was there too", which holds for these cases alone: a new
    // case with three names, or with d/c.txt among fewer, needs another test here.
    EXPECT_EQ(readFile(path("dest/d/c.txt")), c.there.size() == 3 ? "mine" : "new c");
    if (c.conflict == "skip") {
      for (const auto& name : c.there) EXPECT_EQ(readFile(path("dest/" + name)), "mine");
    }
  }
}

}  // namespace
}  // namespace tdr::test
