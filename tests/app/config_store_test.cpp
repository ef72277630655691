// settings.json as the instances share it: saves that fail are reported, a file that doesn't
// read is kept, two instances merge their saves (the same on every platform).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/files.h"
#include "base/utf8_path.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

// The files kept beside settings.json ("settings.json.bad-<date>").
std::vector<std::filesystem::path> keptCopies(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path());
  return out;
}

// A hand-edited file that doesn't read (one trailing comma, a wrong type, a cut-off end) is
// kept beside itself, the defaults are used and written, and the page is told once.
TEST(SettingsFile, UnreadableSettingsAreKeptBesideThemselvesAndToldOnce) {
  for (const std::string broken : {R"({"theme": "dark", "max_threads": 2,})", R"({"theme": 5})",
                                   R"({"theme": "dark", "max_threads": 2.)"}) {
    SCOPED_TRACE(broken);
    test::TempDir home;
    std::string runDir = (home / ".tandro-zip").string();
    ASSERT_TRUE(makeDirs(runDir));
    { std::ofstream(runDir + "/settings.json") << broken; }
    App app(runDir);
    EXPECT_EQ(app.config(), AppConfig{});
    const auto kept = keptCopies(runDir);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::readFile(utf8Of(kept[0])), broken);
    EXPECT_EQ(test::readFile(app.cfgPath()), configFileText(AppConfig{}));
    ojson info = app.TdrAppInfo();
    EXPECT_EQ(info["settings_notice"],
              "设置文件无法读取，已保留为 " + utf8Of(kept[0]) + "，已恢复默认");
    EXPECT_FALSE(app.TdrAppInfo().contains("settings_notice"));
    // The next start finds the defaults: nothing more is kept and nothing said.
    App next(runDir);
    EXPECT_FALSE(next.TdrAppInfo().contains("settings_notice"));
    EXPECT_EQ(keptCopies(runDir).size(), 1u);
  }
}

// Nothing can be saved (a file stands where the run directory goes; a folder stands where
// settings.json goes): the operation says so, and the change holds for this run only.
TEST(SettingsFile, FailedSaveIsReportedAndKeptForTheRun) {
  test::TempDir home;
  std::string blocked = (home / "blocked").string();
  { std::ofstream(blocked) << "x"; }
  std::string folderAsFile = (home / "folder").string();
  ASSERT_TRUE(makeDirs(folderAsFile + "/settings.json/inside"));
  for (const std::string& runDir : {blocked, folderAsFile}) {
    SCOPED_TRACE(runDir);
    App app(runDir);
    ojson r = app.TdrSetConfig(json::parse(R"({"theme": "dark"})"));
    EXPECT_EQ(r["code"], -1);
    EXPECT_TRUE(r["msg"].get<std::string>().starts_with("无法保存设置: ")) << r["msg"];
    EXPECT_EQ(app.config().Theme, "dark");
    EXPECT_EQ(r["config"]["theme"], "dark");
    App next(runDir);
    EXPECT_EQ(next.config().Theme, "light");
  }
  // The folder is left as it is, and the start says the file can't be read.
  EXPECT_TRUE(std::filesystem::is_directory(folderAsFile + "/settings.json/inside"));
  App again(folderAsFile);
  EXPECT_TRUE(
      again.TdrAppInfo()["settings_notice"].get<std::string>().starts_with("设置文件无法读取（"));
}

// Two objects on one run folder (two windows): each save merges into what the other saved.
TEST(SettingsFile, TwoAppsOnOneRunDirMergeTheirSaves) {
  test::TempDir home;
  std::string runDir = (home / ".tandro-zip").string();
  App a(runDir), b(runDir);
  ASSERT_EQ(a.TdrSetConfig(json::parse(R"({"theme": "dark"})"))["code"], 0);
  ASSERT_EQ(b.TdrSetConfig(json::parse(R"({"max_threads": 5})"))["code"], 0);
  AppConfig onDisk;
  ASSERT_TRUE(mergeConfigText(onDisk, test::readFile(a.cfgPath())));
  EXPECT_EQ(onDisk.Theme, "dark");
  EXPECT_EQ(onDisk.MaxThreads, 5);
  EXPECT_EQ(b.config().Theme, "dark");  // what B's save read
  EXPECT_EQ(a.config().MaxThreads, 0);  // not yet read again
  EXPECT_EQ(a.TdrGetConfig()["config"]["max_threads"], 5);
  // A change of this instance's that wasn't saved stays its own when the file is read again.
  a.updateConfig([](AppConfig& c) { c.EngineDir = "/opt/mine"; });
  ASSERT_EQ(b.TdrSetConfig(json::parse(R"({"theme": "system"})"))["code"], 0);
  a.TdrGetConfig();
  EXPECT_EQ(a.config().EngineDir, "/opt/mine");
  EXPECT_EQ(a.config().Theme, "system");
}

}  // namespace
}  // namespace tdr
