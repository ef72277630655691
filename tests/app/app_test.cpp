#include "app/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include "base/files.h"
#include "engine/run/process.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

// Drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit also fails
// a comparison with 0755. The struct starts zeroed, so a failed stat is reported and gives mode 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(RunDir, FollowsHome) {
  test::EnvGuard home("HOME");
  ::setenv("HOME", "/home/someone/", 1);
  // The trailing slash in HOME must not produce a double separator.
  EXPECT_EQ(defaultRunDir(), "/home/someone/.tandro-zip");
  // An empty HOME falls back to the user database, which always has root's entry here or a
  // real one; either way it is absolute.
  ::setenv("HOME", "", 1);
  EXPECT_EQ(defaultRunDir().front(), '/');
}

TEST(AppObject, NewAppReadsOnlyAndWritesNothing) {
  test::TempDir home;
  test::EnvGuard guard("HOME");
  ::setenv("HOME", home.str().c_str(), 1);
  auto app = App::NewApp();
  EXPECT_EQ(app->runDir(), home.str() + "/.tandro-zip");
  EXPECT_EQ(app->cfgPath(), home.str() + "/.tandro-zip/settings.json");
  EXPECT_FALSE(std::filesystem::exists(app->runDir()));
  // Before the start-up hook has located anything, the engine directory is empty text.
  ojson info = app->TdrAppInfo();
  EXPECT_EQ(info["engine_dir"], "");
  EXPECT_EQ(info["product"], "Tandro解压缩");
  EXPECT_EQ(info["engine_file"], "7zz");
  EXPECT_EQ(info["max_threads"], 0);
}

TEST(AppObject, SetConfigWritesFileWithModes) {
  test::TempDir home;
  std::string runDir = (home / "a/b/.tandro-zip").string();
  {
    App app(runDir);
    ojson r = app.TdrSetConfig(json::parse(R"({"engine_dir": "/opt/7z", "theme": "dark"})"));
    EXPECT_EQ(r["config"]["engine_dir"], "/opt/7z");
    EXPECT_EQ(modeOf(runDir), 0755u);
    EXPECT_EQ(modeOf(home.str() + "/a"), 0755u);
    EXPECT_EQ(modeOf(app.cfgPath()), 0600u);
    r = app.TdrSetConfig(json::parse(R"({"engine_dir": ""})"));
    EXPECT_FALSE(r["config"].contains("engine_dir"));
    std::string text = test::readFile(app.cfgPath());
    EXPECT_EQ(text.find("engine_dir"), std::string::npos);
    EXPECT_NE(text.find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_NE(text.back(), '\n');
  }
  // Only settings.json and the lock file the instances share remain: no temporary files.
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(runDir))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock"}));
  App again(runDir);
  EXPECT_EQ(again.config().Theme, "dark");
}

// The files kept beside settings.json ("settings.json.bad-<date>").
std::vector<std::filesystem::path> keptCopies(const std::string& dir) {
  std::vector<std::filesystem::path> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.json.bad-")) out.push_back(e.path());
  return out;
}

// settings.json kept elsewhere (dotfiles) and linked in: saves write the target, the link
// stays; a target that doesn't read is kept beside the link and the target gets the defaults.
TEST(AppObject, LinkedSettingsAreWrittenThrough) {
  test::TempDir home;
  std::string runDir = (home / ".tandro-zip").string();
  ASSERT_TRUE(makeDirs(runDir));
  ASSERT_TRUE(makeDirs((home / "dotfiles/tdr").string()));
  const auto target = home / "dotfiles/tdr/settings.json";
  { std::ofstream(target) << R"({"theme": "dark"})"; }
  // Relative, through a second link: the chain is followed to its end.
  std::filesystem::create_symlink("tdr/settings.json", home / "dotfiles/hop.json");
  std::filesystem::create_symlink("../dotfiles/hop.json", runDir + "/settings.json");
  {
    App app(runDir);
    EXPECT_EQ(app.config().Theme, "dark");
    ojson r = app.TdrSetConfig(json::parse(R"({"max_threads": 3})"));
    EXPECT_EQ(r["code"], 0) << r.dump();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(runDir + "/settings.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(home / "dotfiles/hop.json"));
  AppConfig got;
  ASSERT_TRUE(mergeConfigText(got, test::readFile(target.string())));
  EXPECT_EQ(got.Theme, "dark");
  EXPECT_EQ(got.MaxThreads, 3);
  EXPECT_EQ(modeOf(target.string()), 0600u);

  { std::ofstream(target) << "{,"; }
  App app(runDir);
  EXPECT_TRUE(std::filesystem::is_symlink(runDir + "/settings.json"));
  ASSERT_EQ(keptCopies(runDir).size(), 1u);
  EXPECT_EQ(test::readFile(keptCopies(runDir)[0].string()), "{,");
  EXPECT_EQ(test::readFile(target.string()), configFileText(AppConfig{}));
  // A link to a file not made yet: the save makes it there.
  std::filesystem::remove(target);
  EXPECT_EQ(app.TdrSetConfig(json::parse(R"({"theme": "dark"})"))["code"], 0);
  EXPECT_TRUE(std::filesystem::is_symlink(runDir + "/settings.json"));
  EXPECT_NE(test::readFile(target.string()).find("\"theme\": \"dark\""), std::string::npos);
}

TEST(AppObject, OpenRunDirStartsTheOpenerAndReportsAFailedStart) {
  test::TempDir home;
  test::EnvGuard path("PATH");
  // A recording opener on an otherwise empty search path.
  std::string bin = (home / "bin").string();
  ASSERT_TRUE(makeDirs(bin));
  std::string marker = (home / "opened").string();
  {
    std::ofstream s(bin + "/xdg-open");
    s << "#!/bin/sh\nprintf '%s' \"$*\" > '" << marker << "'\n";
  }
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  App app((home / "run dir").string());
  ojson r = app.TdrOpenRunDir();
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["dir"], app.runDir());
  // Nothing created this directory beforehand: the call makes it before opening it.
  EXPECT_TRUE(std::filesystem::is_directory(app.runDir()));
  // The opener creates the marker before it writes it: wait for the whole text, not the file.
  for (int i = 0; i < 1000 && test::readFile(marker) != app.runDir(); ++i) ::usleep(10000);
  // The wait gives up after 1000 sleeps of 10 ms, about 10 seconds, and this check then shows what
  // was read.
  EXPECT_EQ(test::readFile(marker), app.runDir());

  ::setenv("PATH", (home / "nowhere").c_str(), 1);
  r = app.TdrOpenRunDir();
  EXPECT_EQ(r["code"], -1);
  EXPECT_NE(r["msg"].get<std::string>().find("xdg-open"), std::string::npos);
}

TEST(AppObject, OpenFolderShowsOnlyExistingFoldersAndPassesThePathAsOneArgument) {
  test::TempDir home;
  test::EnvGuard path("PATH");
  std::string bin = (home / "bin").string();
  ASSERT_TRUE(makeDirs(bin));
  const std::string marker = (home / "opened").string();
  {
    // Records its argument count and arguments: a path is exactly one argument.
    std::ofstream s(bin + "/xdg-open");
    // The text goes to a .part file that mv then renames, so the marker appears only once complete
    // and the loop below may wait for mere existence. The script needs /bin and /usr/bin on PATH
    // to find mv.
    s << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$*\" > '" << marker << ".part'\n"
      << "mv '" << marker << ".part' '" << marker << "'\n";
  }
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  App app((home / "run").string());

  // A shell that parsed this name would split it at the space and semicolon or run touch x; the
  // last two checks look for that x.
  const std::string odd = (home / "a b; $(touch x) '中文'").string();
  ASSERT_TRUE(makeDirs(odd));
  std::ofstream(odd + "/f.txt") << "x";
  struct Case {
    std::string given, opened;  // opened empty: refused
    std::string msg;
  };
  // The third case leaves the folder and comes back with a trailing slash, yet the message must
  // show the tidied path. "-n" is refused as not absolute, so it can't reach the opener as an
  // option.
  const std::vector<Case> cases = {
      {odd, odd, "已打开文件夹: " + odd},
      {odd + "/f.txt", odd, "已打开文件夹: " + odd},  // a file: its folder
      {odd + "/../" + std::filesystem::path(odd).filename().string() + "/", odd,
       "已打开文件夹: " + odd},
      {(home / "none").string(), "", "文件夹不存在: " + (home / "none").string()},
      {"-n", "", "无法打开文件夹: 路径不完整: -n"},
      {"rel/dir", "", "无法打开文件夹: 路径不完整: rel/dir"},
      {"", "", "请选择文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Without this, the marker of the previous case would end the wait at once.
    std::filesystem::remove(marker);
    ojson r = app.TdrOpenFolder(c.given);
    EXPECT_EQ(r["msg"], c.msg);
    if (c.opened.empty()) {
      EXPECT_EQ(r["code"], -1);
      continue;
    }
    EXPECT_EQ(r["code"], 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) ::usleep(10000);
    // The marker reads as count|arguments: "1|/tmp/a b" is one argument holding a space, where a
    // split path would start with "2|".
    EXPECT_EQ(test::readFile(marker).substr(0, 2), "1|");
    EXPECT_EQ(std::filesystem::path(test::readFile(marker).substr(2)).lexically_normal(),
              std::filesystem::path(c.opened).lexically_normal());
  }
  EXPECT_FALSE(std::filesystem::exists(home / "x"));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(AppObject, EventsOnlyAfterStartupStoredTheHandle) {
  test::TempDir home;
  // The archiver where the start-up step finds it: the run directory's engine folder.
  const auto engineDir = home / ".tandro-zip" / "engine";
  std::filesystem::create_directories(engineDir);
  std::ofstream(engineDir / engineFileName()) << "engine";
  App app((home / ".tandro-zip").string());
  app.emit("task:update", ojson::object());  // dropped: no handle yet
  EXPECT_EQ(app.TdrAppInfo()["engine_ready"], false);
  auto shell = std::make_shared<test::RecordingShell>();
  app.startup(shell);
  // The start-up step says when the engine has been located; the page probes only then.
  EXPECT_EQ(app.TdrAppInfo()["engine_ready"], true);
  // Ready only while the archiver is there.
  std::filesystem::remove(engineDir / engineFileName());
  EXPECT_EQ(app.TdrAppInfo()["engine_ready"], false);
  app.emit("task:update", ojson{{"id", "x"}});
  auto events = shell->all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "engine:ready");
  EXPECT_EQ(events[1].first, "task:update");
}

}  // namespace
}  // namespace tdr
