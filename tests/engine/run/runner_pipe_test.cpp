// Plans of two processes joined by a pipe, against the scripted fake engine, on every platform
// (on Windows the stand-in is 7z.exe's; a group's states are only read from Linux's /proc).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "engine/read/failure_text.h"
#include "engine/run/plan.h"
#include "engine/run/process.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/processes.h"
#endif

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "engine");
    // A copy where links need a privilege.
#ifdef _WIN32
    fs::copy_file(TDR_FAKE_ENGINE, tmp / "engine" / engineFileName());
#else
    fs::create_symlink(TDR_FAKE_ENGINE, tmp / "engine" / engineFileName());
#endif
    app.updateConfig([&](AppConfig& c) { c.EngineDir = (tmp / "engine").string(); });
  }

  RunOutput runPair(PlanProcess first, PlanProcess second, const RunWatch& watch = {}) {
    RunPlan plan;
    plan.processes = {std::move(first), std::move(second)};
    return app.engine.runPlan(std::stop_token(), plan, watch, kKeepAllOutput);
  }

  test::TempDir tmp;
  App app{(tmp / "run").string()};
};

TEST_F(FakePipe, FirstOutputFeedsSecondAndOnlyTheFirstGetsThePassword) {
  RunOutput r = runPair({{"stdin"}, std::string("pw")}, {{"stdin"}, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;
  // The second read the first's whole output (the password lines the first got, then its
  // command line) and nothing else.
  EXPECT_EQ(r.stdoutText.rfind("stdin:stdin:pw\npw\n|end\ncmdline:", 0), 0u) << r.stdoutText;

  // A large stream passes whole (no deadlock on a full pipe), streamed into the sink.
  RunPlan plan;
  plan.processes = {{{"bytes", "5000000"}, std::nullopt, ""}, {{"stdin"}, std::nullopt, ""}};
  size_t seen = 0;
  RunOutput big = app.engine.runPlanInto(std::stop_token(), plan,
                                         [&](std::string_view chunk) { seen += chunk.size(); });
  ASSERT_TRUE(big.ok()) << big.failure;
  EXPECT_GT(seen, 5000000u);
  EXPECT_TRUE(big.stdoutText.empty());
}

TEST_F(FakePipe, EitherProcessFailingFailsTheRunAndIsNamed) {
  struct Case {
    std::vector<std::string> first, second;
    std::string error;  // what the run's error starts with; empty: success
  };
  const std::vector<Case> cases = {
      {{"exit", "3"}, {"stdin"}, "解压: exit status 3"},
      {{"stdin"}, {"exit", "4"}, "读取: exit status 4"},
      // The second stops reading and fails: the first one's broken pipe is not the cause.
      {{"bytes", "50000000"}, {"exit", "2"}, "读取: exit status 2"},
      // The second stops reading and says yes: what it left unread is read here, so the
      // first still runs to its own end and its verdict counts.
      {{"bytes", "50000000", "3"}, {"stdin-ignore"}, "解压: exit status 3"},
      // ... and what the second never read, unless it is only zeros (padding), is a loss.
      {{"bytes", "50000000"},
       {"stdin-ignore"},
       "归档已损坏: 内容在结束前中断，其后还有 50000000 字节未能读取 (读取)"},
      {{"zeros", "50000000"}, {"stdin-ignore"}, ""},
      {{"bytes", "3000"},
       {"stdin-ignore"},
       "归档已损坏: 内容在结束前中断，其后还有 3000 字节未能读取 (读取)"},
  };
  for (const auto& c : cases) {
    RunOutput r = runPair({c.first, std::nullopt, "解压"}, {c.second, std::nullopt, "读取"});
    EXPECT_EQ(r.failure, c.error) << c.first[0] << " | " << c.second[0];
  }
  // The failing one's standard error comes with it.
  RunOutput r = runPair({{"exit", "5"}, std::nullopt, ""}, {{"stdin"}, std::nullopt, ""});
  EXPECT_EQ(r.failure, "进程 1: exit status 5");
  EXPECT_EQ(r.stderrText, "err line\n");
}

// How a killed process's end reads: a signal, or a job ended from outside.
#ifdef _WIN32
const std::string kKilled = "killed";
#else
const std::string kKilled = "killed by signal 9";
#endif

// A first process that ends while a percentage is drawn is named with its own failure, never
// with the percentage as its words; what it did say stays.
TEST_F(FakePipe, AFailedFirstProcessIsNamedWithItsOwnFailure) {
  struct Case {
    std::string script, error, err, shown;
  };
  const std::vector<Case> cases = {
      {"drawn-then-killed", "打包: " + kKilled, "", "打包: " + kKilled},
      {"drawn-then-error", "打包: exit status 2", "ERROR: a.txt : Permission denied\n",
       "没有权限访问 (a.txt : Permission denied)"},
  };
  for (const auto& c : cases) {
    RunOutput r = runPair({{c.script}, std::nullopt, "打包"}, {{"stdin"}, std::nullopt, "压缩"});
    EXPECT_EQ(r.failure, c.error) << c.script;
    EXPECT_EQ(r.stderrText, c.err) << c.script;
    EXPECT_EQ(explainFailure(r.stderrText, r.failure).text, c.shown) << c.script;
  }
}

TEST_F(FakePipe, TheSecondsOutputCarriesNoPercentages) {
  // The second reads a stream and knows no total: what it prints (here the first's
  // backspace-drawn percentages, echoed) never counts as progress.
  std::vector<int> percents;
  RunWatch watch;
  watch.progress = [&](int p, std::string_view) { percents.push_back(p); };
  RunOutput r = runPair({{"bs-progress"}, std::nullopt, ""}, {{"stdin"}, std::nullopt, ""}, watch);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_NE(r.stdoutText.find(" 47% 3 + dir/file.bin"), std::string::npos) << r.stdoutText;
  EXPECT_TRUE(percents.empty());
}

#ifndef _WIN32
// The state letter of a process ('T' stopped), or 0 when it is gone.
char stateOf(int64_t pid) {
  const std::string all = test::procStat(std::to_string(pid));
  size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
}

TEST_F(FakePipe, CancelAndPauseReachBothProcesses) {
  RunPlan plan;
  plan.processes = {{{"slow"}, std::nullopt, ""}, {{"stdin"}, std::nullopt, ""}};
  PauseControl pause;
  pause.pause();
  std::stop_source src;
  std::vector<int64_t> groups;
  std::vector<char> stopped;
  std::thread controller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (plan.groups.live().size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    groups = plan.groups.live();
    // A job paused before its processes start stops each one as it joins.
    for (int64_t g : groups) {
      while (stateOf(g) != 'T' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      stopped.push_back(stateOf(g));
    }
    src.request_stop();
  });
  RunWatch watch;
  watch.pause = &pause;
  auto started = std::chrono::steady_clock::now();
  RunOutput r = app.engine.runPlan(src.get_token(), plan, watch);
  controller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(stopped, std::vector<char>({'T', 'T'}));
  EXPECT_EQ(r.failure, "进程 1: killed by signal 9");
  EXPECT_TRUE(plan.groups.live().empty());
  // Each group's processes (the first one's grandchild too) end; an orphan killed with its
  // group is reaped by someone else, so a zombie may linger and doesn't count.
  for (int64_t g : groups) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!test::groupStates(static_cast<pid_t>(g)).empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(test::groupStates(static_cast<pid_t>(g)).empty()) << "group " << g;
  }
}
#endif

}  // namespace
}  // namespace tdr
