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
#include "tests/engine/real_engine.h"
#include "tests/shell/child_process.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

constexpr int kSaves = 30;
constexpr int kRecorded = 5;
constexpr int kRounds = 5;

const char* role() { return std::getenv("TDR_INSTANCE_ROLE"); }
std::string runDirOfHelper() { return std::getenv("TDR_INSTANCE_RUN_DIR"); }

void waitFor(const std::string& file) {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The other instance: once started and ready, it waits for the go file, then does its share
// and ends (both instances start their share together).
TEST(InstanceHelper, Run) {
  if (!role()) GTEST_SKIP() << "run only as the second instance";
  const std::string runDir = runDirOfHelper();
  App app(runDir);
  std::ofstream(runDir + "/../ready") << "";
  waitFor(runDir + "/../go");
  const std::string what = role();
  if (what == "compress") {
    app.updateConfig([](AppConfig& c) { c.EngineDir = test::realEngineDir(); });
    ojson req = {{"archive", runDir + "/../out/big.7z"},
                 {"sources", {runDir + "/../big.bin"}},
                 {"format", "7z"},
                 {"level", 9},
                 {"threads", 1}};
    CallOutcome r = app.call("TdrCompress", toJsonText(ojson::array({req})));
    ASSERT_EQ(r.resultValue()["code"], 0) << r.resultJson();
    std::this_thread::sleep_for(std::chrono::minutes(10));  // until it is killed
  } else if (what == "settings") {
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

// Starts the other instance's share and this one's together.
void go(test::ChildProcess& other, const std::string& runDir) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(runDir + "/../ready") && other.alive() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::ofstream(runDir + "/../go") << "";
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
  go(b, runDir);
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
    go(b, runDir);
    for (int i = 0; i < kRecorded; ++i)
      a.engine.noteArchiveUsed((home / ("a" + std::to_string(i) + ".7z")).string());
    ASSERT_EQ(b.waitExit(std::chrono::seconds(60)), 0) << b.readAllErr(std::chrono::seconds(1));
    ojson list = a.TdrRecentArchives()["archives"];
    std::set<std::string> names;
    for (const auto& e : list) names.insert(e["name"].get<std::string>());
    EXPECT_EQ(names.size(), 2u * kRecorded) << "round " << round << ": " << list.dump();
  }
}

std::vector<fs::path> namedLike(const fs::path& dir, const std::string& start) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with(start)) out.push_back(it->path());
  return out;
}

// The program is killed while it compresses: the hidden temporary archive beside the target
// and its private run folder stay behind, and the next start removes both, and nothing that
// isn't a real file or folder of ours (links named like them, a living process's folder).
TEST(KilledProgram, NextStartRemovesItsTemporaryArchiveAndRunFolder) {
  if (role()) GTEST_SKIP();
  if (!test::haveRealEngine()) GTEST_SKIP() << "no archiver";
  test::TempDir home;
  const std::string runDir = (home / ".tandro-zip").string();
  const fs::path tmp = home / "tmp", out = home / "out";
  ASSERT_TRUE(fs::create_directories(runDir));
  fs::create_directories(tmp);
  fs::create_directories(out);
  {
    // Random bytes the archiver can't shrink: the job runs long enough to be killed.
    std::ofstream big(home / "big.bin", std::ios::binary);
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < (24 << 20) / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      big.write(reinterpret_cast<const char*>(&x), 8);
    }
  }
  test::EnvGuard tmpdir("TMPDIR");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::ofstream(home / "go") << "";
  auto b = test::ChildProcess(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=InstanceHelper.Run"},
      {{"TDR_INSTANCE_ROLE", "compress"},
       {"TDR_INSTANCE_RUN_DIR", runDir},
       {"TMPDIR", tmp.string()}});
  ASSERT_TRUE(b.started());
  const std::string runPrefix = "tdr-run-" + std::to_string(b.pid()) + "-";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((namedLike(out, ".tdr-").empty() || namedLike(tmp, runPrefix).empty()) &&
         std::chrono::steady_clock::now() < until && b.alive())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(namedLike(out, ".tdr-").size(), 1u) << b.readAllErr(std::chrono::seconds(1));
  ASSERT_EQ(namedLike(tmp, runPrefix).size(), 1u);
  const fs::path left = namedLike(out, ".tdr-")[0];
  ::kill(b.pid(), SIGKILL);
  ASSERT_TRUE(b.waitExit(std::chrono::seconds(20)));
  // Its archiver outlives it; stopped too, so that nothing writes any more.
  for (const std::string& pid : test::procIds())
    if (test::procFile(pid, "cmdline").find(out.string()) != std::string::npos)
      ::kill(std::stoi(pid), SIGKILL);
  ASSERT_TRUE(fs::exists(left));

  // What must stay: a link named like a temporary archive, recorded as the dead process's,
  // and its target; a link named like a run folder; the run folder of a living process.
  const fs::path victim = home / "victim.7z", victimDir = home / "victim-dir";
  std::ofstream(victim) << "keep";
  fs::create_directories(victimDir / "inside");
  const fs::path link = out / ".tdr-0123456789ab-link.7z";
  fs::create_symlink(victim, link);
  {
    std::ofstream record(runDir + "/temporary-archives.list", std::ios::app | std::ios::binary);
    const std::string entry = std::to_string(b.pid()) + " f " + link.string();
    record.write(entry.c_str(), static_cast<std::streamsize>(entry.size() + 1));
  }
  fs::create_directory_symlink(victimDir, tmp / (runPrefix + "link"));
  const fs::path living = tmp / ("tdr-run-" + std::to_string(::getppid()) + "-abcdef");
  fs::create_directories(living);

  App next(runDir);
  next.startup(nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_EQ(namedLike(tmp, runPrefix), std::vector<fs::path>{tmp / (runPrefix + "link")});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(victim.string()), "keep");
  EXPECT_TRUE(fs::is_directory(victimDir / "inside"));
  EXPECT_TRUE(fs::is_directory(living));
  EXPECT_TRUE(fs::exists(home / "big.bin"));
  EXPECT_FALSE(fs::exists(out / "big.7z"));
}

}  // namespace
}  // namespace tdr
