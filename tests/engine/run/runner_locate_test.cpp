// Finding the archiver, the start-up step and the archiver's path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.h"
#include "engine/run/engine_dir.h"
#include "engine/run/process.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// An ordinary text file under the archiver's name. The tests here only look for it and never start
// it.
void putEngine(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / engineFileName()) << "engine";
}

// Changes the working directory for the whole process and puts the old one back at the end of the
// scope. Declare it after the TempDir it points into: it is then destroyed first, and the process
// has left the folder before the TempDir goes.
class CwdGuard {
 public:
  // old_ is set in the initialiser list, so it is read before the body changes the directory.
  explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The order is the program's two places, the working directory, the run directory, then the search
// path. The first four get "engine" added, while search path folders are taken as they are.
TEST(EngineCandidates, OrderAndNormalisation) {
  auto c = engineCandidates("/opt/tdr/bin/tdr", "/home/u/work/", "/home/u/.tandro-zip",
                            {"/usr/local/bin", "", "/usr//bin/", "/snap/../usr/games"});
  // The empty entry is dropped and the others are tidied: "/usr//bin/" becomes "/usr/bin" and
  // "/snap/../usr/games" becomes "/usr/games".
  EXPECT_EQ(c, (std::vector<std::string>{"/opt/tdr/bin/engine", "/opt/tdr/lib/tandro-zip/engine",
                                         "/home/u/work/engine", "/home/u/.tandro-zip/engine",
                                         "/usr/local/bin", "/usr/bin", "/usr/games"}));
  // Unknown executable path and working directory are left out.
  EXPECT_EQ(engineCandidates("", "", "/r", {}), std::vector<std::string>{"/r/engine"});
}

TEST(FirstEngineDir, FirstCandidateWithAFileWins) {
  test::TempDir tmp;
  const std::string beside = (tmp / "bin/engine").string();
  const std::string run = (tmp / "run/engine").string();
  const std::string folderOnly = (tmp / "folder/engine").string();
  const std::string linked = (tmp / "linked").string();
  putEngine(beside);
  putEngine(run);
  // Makes a folder with the archiver's own file name, so that a bare check for existence would
  // wrongly accept it.
  fs::create_directories(fs::path(folderOnly) / engineFileName());
  fs::create_directories(linked);
  fs::create_symlink(fs::path(run) / engineFileName(), fs::path(linked) / engineFileName());
  fs::create_directories(tmp / "dangling");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling" / engineFileName());

  // Beside the program comes before the run directory.
  EXPECT_EQ(firstEngineDir({beside, run}), beside);
  // A folder under the archiver's name is passed over; empty candidates are skipped.
  EXPECT_EQ(firstEngineDir({"", folderOnly, run}), run);
  // Links are followed: a link to the file counts, a dangling one doesn't.
  EXPECT_EQ(firstEngineDir({(tmp / "dangling").string(), linked}), linked);
  // An empty string is the answer when no candidate holds the file.
  EXPECT_EQ(firstEngineDir({folderOnly, (tmp / "missing").string()}), "");
}

// The archiver is added to the places from the last in order to the first. Nothing is removed
// between the checks, so each new find has to win over those already there.
TEST(LocateEngineDir, WorkingDirectoryRunDirectoryAndSearchPath) {
  test::TempDir tmp;
  App app((tmp / "run").string());
  fs::create_directories(tmp / "cwd");
  fs::create_directories(tmp / "path1");
  putEngine(tmp / "path2");
  CwdGuard cwd(tmp / "cwd");
  // path1 exists but holds no archiver, and the "::" makes an empty entry; the search has to get
  // past both to reach path2.
  test::EnvGuard path("PATH", (tmp / "path1").string() + "::" + (tmp / "path2").string());

  EXPECT_EQ(app.engine.locateEngineDir(), (tmp / "path2").string());
  putEngine(tmp / "run/engine");
  EXPECT_EQ(app.engine.locateEngineDir(), (tmp / "run/engine").string());
  putEngine(tmp / "cwd/engine");
  EXPECT_EQ(app.engine.locateEngineDir(), (tmp / "cwd/engine").string());
}

TEST(EngineStartup, FirstStartSavesWhatWasFound) {
  test::TempDir tmp;
  CwdGuard cwd(tmp.path());
  // Points the search path at a folder that doesn't exist, so an archiver installed on the machine
  // can't be found instead.
  test::EnvGuard path("PATH", (tmp / "nothing").string());
  const fs::path runDir = tmp / "run";
  putEngine(runDir / "engine");
  App app(runDir.string());
  app.engine.startup();
  EXPECT_EQ(app.config().EngineDir, (runDir / "engine").string());
  EXPECT_NE(test::readFile(app.cfgPath()).find("\"engine_dir\""), std::string::npos);
  // A second application over the same run directory, without startup(), can only have the value
  // from the settings file.
  App again(runDir.string());
  EXPECT_EQ(again.config().EngineDir, (runDir / "engine").string());
}

TEST(EngineStartup, FirstStartWithoutEngineStillWritesSettings) {
  test::TempDir tmp;
  CwdGuard cwd(tmp.path());
  test::EnvGuard path("PATH", (tmp / "nothing").string());
  App app((tmp / "run").string());
  app.engine.startup();
  EXPECT_EQ(app.config().EngineDir, "");
  std::string text = test::readFile(app.cfgPath());
  EXPECT_FALSE(text.empty());
  // With nothing found, the key is left out of the file and not written with an empty value.
  EXPECT_EQ(text.find("engine_dir"), std::string::npos) << text;
}

TEST(EngineStartup, ConfiguredDirectoryHoldingTheArchiverIsLeftAlone) {
  test::TempDir tmp;
  CwdGuard cwd(tmp.path());
  putEngine(tmp / "engine");  // would be found in the working directory
  putEngine(tmp / "mine");
  App app((tmp / "run").string());
  // Changes the settings in memory only. The last check of this test depends on that, as it
  // expects no settings file.
  app.updateConfig([&](AppConfig& c) { c.EngineDir = (tmp / "mine").string(); });
  app.engine.startup();
  EXPECT_EQ(app.config().EngineDir, (tmp / "mine").string());
  EXPECT_FALSE(fs::exists(app.cfgPath()));  // nothing changed, nothing saved
}

TEST(EngineStartup, ConfiguredDirectoryThatLostTheArchiverIsLookedForAgain) {
  test::TempDir tmp;
  CwdGuard cwd(tmp.path());
  test::EnvGuard path("PATH", (tmp / "nothing").string());
  App app((tmp / "run").string());
  // The folder doesn't exist, which stands for an archiver that was moved or uninstalled after its
  // place was saved.
  app.updateConfig([](AppConfig& c) { c.EngineDir = "/gone/engine"; });
  // Nothing to be found: the saved value stays (its message names it), and the engine isn't ready.
  app.engine.startup();
  EXPECT_EQ(app.config().EngineDir, "/gone/engine");
  EXPECT_FALSE(app.engine.engineReady());

  putEngine(tmp / "engine");
  // The same application looks again on a second call, so an archiver that turns up later is
  // picked up without a new App.
  app.engine.startup();
  EXPECT_EQ(app.config().EngineDir, (tmp / "engine").string());
  EXPECT_TRUE(app.engine.engineReady());
  // Corrected on disk, not only for this run.
  App again((tmp / "run").string());
  EXPECT_EQ(again.config().EngineDir, (tmp / "engine").string());
}

// The first hit among the program's own folders wins, then the saved folder if it holds the
// archiver, then the first hit elsewhere. If all fail, the saved value comes back unchanged, even
// when it is empty.
TEST(ChooseEngineDir, TheProgramsOwnFirstThenTheSavedOneThenTheOthers) {
  test::TempDir tmp;
  const std::string own = (tmp / "portable/engine").string();
  const std::string installed = (tmp / "lib/tandro-zip/engine").string();
  const std::string saved = (tmp / "saved").string();
  const std::string other = (tmp / "run/engine").string();
  const std::string gone = (tmp / "uninstalled/engine").string();
  // "gone" is left out on purpose: it is the saved folder that no longer exists.
  for (const auto& d : {own, installed, saved, other}) putEngine(d);
  // A folder that exists without the archiver, so the cases also cover candidates that must be
  // passed over.
  fs::create_directories(tmp / "bare");
  const std::string bare = (tmp / "bare").string();
  struct Case {
    const char* what;
    std::string saved;
    std::vector<std::string> program, elsewhere;
    std::string want;
  };
  const Case cases[] = {
      {"beside the program, over a saved folder that works", saved, {own, installed}, {other}, own},
      {"the installed layout when nothing is beside", saved, {bare, installed}, {other}, installed},
      {"the saved folder when the program has none", saved, {bare}, {other}, saved},
      {"looked for again when the saved one is gone", gone, {bare}, {bare, other}, other},
      {"located when none is saved", "", {}, {other}, other},
      {"the saved value when nothing is found", gone, {bare}, {bare}, gone},
      {"nothing at all", "", {}, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseEngineDir(c.saved, c.program, c.elsewhere), c.want) << c.what;
}

TEST(EngineCandidates, TheProgramsOwnAreTheFirstOfAll) {
  EXPECT_EQ(programEngineCandidates("/opt/tdr/bin/tdr"),
            (std::vector<std::string>{"/opt/tdr/bin/engine", "/opt/tdr/lib/tandro-zip/engine"}));
  // Without a known program path there are no candidates at all, rather than a relative "engine"
  // that would depend on the working directory.
  EXPECT_EQ(programEngineCandidates(""), std::vector<std::string>{});
}

TEST(SevenZExe, PathInTheConfiguredDirectory) {
  test::TempDir tmp;
  App app((tmp / "run").string());
  const std::string exe = engineFileName();
  putEngine(tmp / "e");
  // The extra "/./" must not show in the result: the path comes out as the folder and the file
  // name alone.
  app.updateConfig([&](AppConfig& c) { c.EngineDir = (tmp / "e").string() + "/./"; });
  auto p = app.engine.sevenZExe();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (tmp / "e" / exe).string());

  // A folder under the archiver's name passes here; starting it fails later.
  fs::create_directories(tmp / "f" / exe);
  app.updateConfig([&](AppConfig& c) { c.EngineDir = (tmp / "f").string(); });
  EXPECT_TRUE(app.engine.sevenZExe());

  app.updateConfig([&](AppConfig& c) { c.EngineDir = (tmp / "none").string(); });
  // The message names both the missing file and the configured folder, so the user can see which
  // setting to correct.
  EXPECT_EQ(app.engine.sevenZExe().error(), "引擎目录缺少 " + exe + ": " + (tmp / "none").string());
  // An empty setting gets a message of its own, asking for a folder to be set, since there is no
  // path to name.
  app.updateConfig([&](AppConfig& c) { c.EngineDir = ""; });
  EXPECT_EQ(app.engine.sevenZExe().error(),
            "未找到 7z 引擎，请在设置中指定 engine 目录（含 " + exe + "）");
}

}  // namespace
}  // namespace tdr
