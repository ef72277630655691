// RAR archives (written by the tests' own writer from the format's description) through the
// page's operations on the real archiver: listed, tested and extracted whole, single files and
// volume sets in both namings, opened from whichever volume was chosen; a set with a hole
// names the missing volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/read/archive_kind.h"
#include "tests/engine/real/rar_writer.h"
#include "tests/engine/real_engine.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

class Rar : public RealEngine {
 protected:
  void SetUp() override {
    // Debian's 7zz is built without RAR; only the bundled official one reads it.
    if (realEngineDir() == "/usr/bin") GTEST_SKIP() << "no bundled 7-Zip: RAR isn't readable";
    RealEngine::SetUp();
    std::string big;
    for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i * 7919) + "\n";
    entries = {{"资料/", ""}, {"资料/读我.txt", "你好 RAR\n"}, {"big.bin", big}, {"empty.txt", ""}};
  }

  ojson extract(const fs::path& archive, const std::string& dest) {
    return runJob("TdrExtract", ojson::array({{{"archive", archive.string()},
                                               {"dest", str(dest)},
                                               {"password", ""},
                                               {"overwrite", true}}}));
  }

  std::vector<RarEntry> entries;
};

TEST_F(Rar, ListTestAndExtractSingleArchivesAndVolumeSetsFromAnyVolume) {
  struct Case {
    std::string stem;
    RarVersion version;
    int volumes;
    RarNaming naming;
    size_t opened;  // which volume the user chose
    std::string type;
  };
  const std::vector<Case> cases = {
      {"one5", RarVersion::Rar5, 1, RarNaming::Parts, 0, "Rar5"},
      {"one4", RarVersion::Rar4, 1, RarNaming::Parts, 0, "Rar"},
      {"set5", RarVersion::Rar5, 3, RarNaming::Parts, 1, "Rar5"},
      {"set4", RarVersion::Rar4, 3, RarNaming::Parts, 2, "Rar"},
      {"old4", RarVersion::Rar4, 3, RarNaming::OldStyle, 2, "Rar"},
  };
  const std::vector<std::string> expected = {"big.bin", "empty.txt", "资料", "资料/读我.txt"};
  for (const Case& c : cases) {
    const auto files = writeRar(path(c.stem), entries, c.version, c.volumes, c.naming);
    ASSERT_EQ(files.size(), static_cast<size_t>(c.volumes));
    const fs::path chosen = files[c.opened];
    SCOPED_TRACE(chosen.filename().string());
    EXPECT_EQ(firstVolumeOf(chosen.string()), files[0].string());

    ojson l = call("TdrListArchive", {chosen.string(), ""});
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    EXPECT_EQ(listedPaths(l), expected);
    EXPECT_EQ(l["summary"]["type"], c.type);

    ojson t = runJob("TdrTestArchive", {chosen.string(), ""});
    EXPECT_EQ(t["status"], "done") << toJsonText(t);

    ojson x = extract(chosen, "out-" + c.stem);
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    const fs::path out = path("out-" + c.stem);
    EXPECT_TRUE(fs::is_directory(out / "资料"));
    EXPECT_EQ(readFile(out / "资料/读我.txt"), entries[1].data);
    EXPECT_EQ(readFile(out / "big.bin"), entries[2].data);
    EXPECT_TRUE(fs::exists(out / "empty.txt"));
    EXPECT_EQ(fs::file_size(out / "empty.txt"), 0u);
  }
}

TEST_F(Rar, ASetWithAHoleNamesTheMissingVolume) {
  for (RarNaming naming : {RarNaming::Parts, RarNaming::OldStyle}) {
    const std::string stem = naming == RarNaming::Parts ? "hole5" : "hole4";
    const auto files =
        writeRar(path(stem), entries,
                 naming == RarNaming::Parts ? RarVersion::Rar5 : RarVersion::Rar4, 3, naming);
    fs::remove(files[1]);
    const std::string missing = files[1].filename().string();
    SCOPED_TRACE(missing);
    ojson t = runJob("TdrTestArchive", {files[0].string(), ""});
    EXPECT_EQ(t["status"], "failed") << toJsonText(t);
    const std::string error = t.value("error", "");
    EXPECT_TRUE(error.starts_with("分卷缺失或不完整")) << error;
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    ojson x = extract(files[2], "out-" + stem);
    EXPECT_EQ(x["status"], "failed") << toJsonText(x);
    EXPECT_TRUE(x.value("error", "").starts_with("分卷缺失或不完整")) << toJsonText(x);
    // What the first volume holds whole is still there.
    EXPECT_EQ(readFile(path("out-" + stem) / "资料/读我.txt"), entries[1].data);
  }
}

TEST_F(Rar, TheFirstVolumeOfASetIsFoundOnlyWhenItIsThere) {
  struct Case {
    std::string given, first;  // first: the file that must exist; empty when none is made
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a.part2.rar", "a.part1.rar", "a.part1.rar"},
      {"a.part07.rar", "a.part01.rar", "a.part01.rar"},
      {"a.part1.rar", "", "a.part1.rar"},
      {"b.r03", "b.rar", "b.rar"},
      {"B.R00", "B.RAR", "B.RAR"},
      {"c.7z.003", "c.7z.001", "c.7z.001"},
      {"d.part2.rar", "", "d.part2.rar"},  // no first volume: as given
      {"e.rar", "", "e.rar"},
      {"f.txt", "", "f.txt"},
      {"part2.rar", "", "part2.rar"},
  };
  for (const Case& c : cases) {
    if (!c.first.empty()) writeFile(path("v") / c.first, "x");
    EXPECT_EQ(firstVolumeOf(str("v/" + c.given)), str("v/" + c.expected)) << c.given;
  }
}

TEST_F(Rar, AMiddleVolumeWithoutItsFirstSaysWhichToOpen) {
  struct Case {
    std::string given, notice;
  };
  const std::vector<Case> cases = {
      {"资料.part03.rar",
       "这是分卷归档的第 3 卷，请打开第 1 卷（资料.part01.rar）：它不在这个文件夹中"},
      {"b.r00", "这是分卷归档的第 2 卷，请打开第 1 卷（b.rar）：它不在这个文件夹中"},
      {"c.7z.002", "这是分卷归档的第 2 卷，请打开第 1 卷（c.7z.001）：它不在这个文件夹中"},
      {"d.part1.rar", ""},
      {"e.7z", ""},
  };
  for (const Case& c : cases) {
    writeFile(path("m") / c.given, "x");
    EXPECT_EQ(laterVolumeNotice(str("m/" + c.given)), c.notice) << c.given;
  }
  // Each way in says it, before the archiver is asked.
  const std::string middle = str("m/资料.part03.rar");
  EXPECT_EQ(call("TdrListArchive", {middle, ""})["msg"], cases[0].notice);
  EXPECT_EQ(call("TdrTestArchive", {middle, ""})["msg"], cases[0].notice);
  EXPECT_EQ(call("TdrExtract", ojson::array({{{"archive", middle}, {"dest", str("out")}}}))["msg"],
            cases[0].notice);
  // With the first volume beside it, the set is read from there as before.
  writeFile(path("m") / "资料.part01.rar", "x");
  EXPECT_EQ(laterVolumeNotice(middle), "");
}

TEST_F(Rar, RarFilesCountAsArchivesForTheCommandLineAndDrops) {
  const auto one = writeRar(path("drop"), entries, RarVersion::Rar5);
  const auto set = writeRar(path("dropset"), entries, RarVersion::Rar4, 2, RarNaming::OldStyle);
  EXPECT_TRUE(app->engine.isArchive(one[0].string()));
  EXPECT_TRUE(app->engine.isArchive(set[1].string()));  // the ".r00" volume
  writeFile(path("fake.rar"), "not a rar at all");
  EXPECT_FALSE(app->engine.isArchive(str("fake.rar")));
}

}  // namespace
}  // namespace tdr::test
