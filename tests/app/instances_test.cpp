// Two instances of the program on one run folder: the second is this test program started
// again, running only the helper below, so that the lock files are shared between processes
// and not only between two objects of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "app/app.h"
#include "base/json.h"
#include "tests/shell/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

constexpr int kSaves = 30;
constexpr int kRecorded = 5;
constexpr int kRounds = 5;

const char* role() { return std::getenv("TDR_INSTANCE_ROLE"); }
std::string runDirOfHelper() { return std::getenv("TDR_INSTANCE_RUN_DIR"); }

// The other instance: waits for the go file, then does its share and ends.
TEST(InstanceHelper, Run) {
  if (!role()) GTEST_SKIP() << "run only as the second instance";
  const std::string runDir = runDirOfHelper();
  while (!fs::exists(runDir + "/go")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  App app(runDir);
  const std::string what = role();
  if (what == "settings") {
    for (int i = 1; i <= kSaves; ++i) {
      ojson r = app.TdrSetConfig(json{{"max_threads", i}});
      ASSERT_EQ(r["code"], 0) << r.dump();
    }
  } else {
    for (int i = 0; i < kRecorded; ++i)
      app.engine.noteArchiveUsed(runDir + "/../b" + std::to_string(i) + ".7z");
  }
}

test::ChildProcess second(const std::string& what, const std::string& runDir) {
  return test::ChildProcess(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=InstanceHelper.Run"},
      {{"TDR_INSTANCE_ROLE", what}, {"TDR_INSTANCE_RUN_DIR", runDir}});
}

// Window A keeps choosing the theme while window B keeps choosing the threads: each save
// writes only what its own instance changed, so neither undoes the other.
TEST(TwoInstances, SettingsSavedAtOnceKeepEachOnesChanges) {
  if (role()) GTEST_SKIP();
  test::TempDir home;
  const std::string runDir = (home / ".tandro-zip").string();
  ASSERT_TRUE(fs::create_directories(runDir));
  App a(runDir);
  auto b = second("settings", runDir);
  ASSERT_TRUE(b.started());
  { std::ofstream(runDir + "/go") << ""; }
  for (int i = 1; i <= kSaves; ++i) {
    ojson r = a.TdrSetConfig(json{{"theme", i % 2 ? "dark" : "system"}});
    ASSERT_EQ(r["code"], 0) << r.dump();
  }
  ASSERT_EQ(b.waitExit(std::chrono::seconds(60)), 0) << b.readAllErr(std::chrono::seconds(1));
  AppConfig onDisk;
  ASSERT_TRUE(mergeConfigText(onDisk, test::readFile(runDir + "/settings.json")));
  EXPECT_EQ(onDisk.Theme, "system");
  EXPECT_EQ(onDisk.MaxThreads, kSaves);
  // A sees B's change the next time it reads, and keeps its own.
  ojson got = a.TdrGetConfig();
  EXPECT_EQ(got["config"]["max_threads"], kSaves);
  EXPECT_EQ(got["config"]["theme"], "system");
  EXPECT_EQ(a.TdrAppInfo()["max_threads"], kSaves);
}

// Each window opens five archives at once: all ten are in the list afterwards.
TEST(TwoInstances, RecentArchivesRecordedAtOnceAreAllKept) {
  if (role()) GTEST_SKIP();
  for (int round = 0; round < kRounds; ++round) {
    test::TempDir home;
    const std::string runDir = (home / ".tandro-zip").string();
    ASSERT_TRUE(fs::create_directories(runDir));
    for (int i = 0; i < kRecorded; ++i)
      for (const char* side : {"a", "b"})
        std::ofstream(home / (side + std::to_string(i) + ".7z")) << "x";
    App a(runDir);
    auto b = second("recent", runDir);
    ASSERT_TRUE(b.started());
    { std::ofstream(runDir + "/go") << ""; }
    for (int i = 0; i < kRecorded; ++i)
      a.engine.noteArchiveUsed((home / ("a" + std::to_string(i) + ".7z")).string());
    ASSERT_EQ(b.waitExit(std::chrono::seconds(60)), 0) << b.readAllErr(std::chrono::seconds(1));
    ojson list = a.TdrRecentArchives()["archives"];
    std::set<std::string> names;
    for (const auto& e : list) names.insert(e["name"].get<std::string>());
    EXPECT_EQ(names.size(), 2u * kRecorded) << "round " << round << ": " << list.dump();
  }
}

}  // namespace
}  // namespace tdr
