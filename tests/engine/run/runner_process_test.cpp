// run7z against a scripted fake engine and the real archiver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "engine/run/plan.h"
#include "engine/run/process.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::groupStates;
using test::processGone;

// Runs the engine through run7z and runPlan and checks what comes back: the failure text, both
// output streams, the progress calls and the processes left behind. The main fixture links the
// fake engine under the archiver's file name and points EngineDir at it, so the first argument
// picks a scripted behaviour instead of a 7z command. Since a run blocks its caller, cancel and
// pause come from the progress callback or a second thread, and process states are then polled
// against a deadline because signals take effect asynchronously. The tests at the end use the real
// archiver and are skipped where it isn't installed.
struct Call {
  int percent;
  std::string segment;
  bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a mismatch between Call vectors prints
// percentages and segments instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.percent << ", \"" << c.segment << "\"}";
}

// A run directory and an engine folder whose archiver is the fake engine.
class FakeEngine : public ::testing::Test {
 protected:
  // The folder has to exist before the link is made in it. The link carries engineFileName()
  // because the engine is looked up by that name inside EngineDir.
  void SetUp() override {
    fs::create_directories(engineDir());
    fs::create_symlink(TDR_FAKE_ENGINE, fs::path(engineDir()) / engineFileName());
    app.updateConfig([&](AppConfig& c) { c.EngineDir = engineDir(); });
  }
  std::string engineDir() const { return (tmp / "engine").string(); }

  // The first argument names the script the fake engine plays; the rest are that script's own
  // arguments.
  RunOutput run(std::vector<std::string> args, std::vector<Call>* calls = nullptr,
                std::optional<std::string> password = std::nullopt) {
    ProgressFn fn;
    // Without a vector the callback stays empty. With one, each segment is copied into a string,
    // since a string_view need not outlive the callback.
    if (calls)
      fn = [calls](int p, std::string_view seg) { calls->push_back({p, std::string(seg)}); };
    return app.engine.run7z(std::stop_token(), args, fn, password);
  }

  // Declared before app, whose initializer uses its path; members are destroyed in reverse order,
  // so app also goes first.
  test::TempDir tmp;
  App app{(tmp / "run").string()};
};

TEST_F(FakeEngine, NonZeroExitKeepsBothStreams) {
  RunOutput r = run({"exit", "2"});
  EXPECT_EQ(r.failure, "exit status 2");
  EXPECT_EQ(r.stdoutText, "out line\n");
  EXPECT_EQ(r.stderrText, "err line\n");
  EXPECT_FALSE(r.ok());

  // A status of 1, which 7-Zip uses for warnings, counts as a failure too; 255 is the largest
  // value an exit status can hold.
  for (const char* code : {"1", "7", "255"}) {
    r = run({"exit", code});
    EXPECT_EQ(r.failure, std::string("exit status ") + code);
  }
  // The script writes to standard error here as well, so success is decided by the exit status and
  // not by that stream being empty.
  r = run({"exit", "0"});
  EXPECT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.stdoutText, "out line\n");
  EXPECT_EQ(r.stderrText, "err line\n");
}

TEST_F(FakeEngine, ArgumentsArriveOneByOneWithoutAShell) {
  // A shell would split, drop, expand or run these: the space, the empty argument, $HOME, the
  // star, the quote and the semicolon. One bracketed line for each argument shows that they arrive
  // unchanged.
  RunOutput r = run({"args", "a b", "", "$HOME", "*", "x\"y", "-p;rm -rf /", "中文 名字.7z"});
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.stdoutText, "[a b]\n[]\n[$HOME]\n[*]\n[x\"y]\n[-p;rm -rf /]\n[中文 名字.7z]\n");
}

// The archiver converts every entry's times: without TZ, glibc would read the zone's file again
// for each one. A TZ of the user's own stays as it is.
TEST_F(FakeEngine, TheArchiverHasATimeZoneReadOnceAndKeepsTheUsersOwn) {
  // The value is copied at once, because the setenv and unsetenv calls below may invalidate the
  // pointer getenv returned.
  const char* had = std::getenv("TZ");
  const std::optional<std::string> kept = had ? std::optional<std::string>(had) : std::nullopt;
  // Unset and empty are different cases: only an unset TZ gets the default, while an empty one
  // counts as the user's own choice and stays empty.
  for (const auto& [given, seen] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "[:/etc/localtime]\n"},
           {"Asia/Shanghai", "[Asia/Shanghai]\n"},
           {"", "[]\n"}}) {
    if (given)
      ::setenv("TZ", given->c_str(), 1);
    else
      ::unsetenv("TZ");
    RunOutput r = run({"tz"});
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(r.stdoutText, seen);
  }
  // The environment belongs to the whole test process, so later tests would see a changed TZ. A
  // variable that was unset has to be removed again, not set to an empty string.
  if (kept)
    ::setenv("TZ", kept->c_str(), 1);
  else
    ::unsetenv("TZ");
}

TEST_F(FakeEngine, ProgressFromLinesAndRewrittenSegments) {
  struct Case {
    const char* script;
    std::vector<Call> want;
  };
  // Segments without a percentage make no call: "crlf" prints four lines, but "Scanning" and
  // "Everything is Ok" are not among the expected calls.
  const Case cases[] = {
      // CR LF line ends: the segments reach the callback without their carriage return.
      {"crlf", {{5, "  5% a.txt"}, {10, " 10% b.txt"}}},
      {"cr-progress", {{5, "  5% one.bin"}, {20, " 20% two.bin"}, {35, " 35%"}}},
      {"bs-progress", {{5, "  5%"}, {47, " 47% 3 + dir/file.bin"}, {99, " 99%"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<Call> calls;
    RunOutput r = run({c.script}, &calls);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(calls, c.want);
  }
  // The text itself keeps every byte, line ends and backspaces included.
  EXPECT_EQ(run({"crlf"}).stdoutText,
            "Scanning\r\n  5% a.txt\r\n 10% b.txt\r\nEverything is Ok\r\n");
}

TEST_F(FakeEngine, OverlongLineEndsProgressButNotOutput) {
  std::vector<Call> calls;
  RunOutput r = run({"long-line"}, &calls);
  ASSERT_TRUE(r.ok()) << r.failure;
  // Both percentage lines come after the overlong one, so no call at all shows that matching ends
  // for the rest of the run, not just for that line.
  EXPECT_TRUE(calls.empty());
  // The 2 MiB line, its line feed and two lines of 15 bytes each: 2097152 + 1 + 30 = 2097183
  // bytes.
  EXPECT_EQ(r.stdoutText.size(),
            2u * 1024 * 1024 + 1 + std::string(" 50% after.bin\n 60% later.bin\n").size());
  EXPECT_TRUE(r.stdoutText.ends_with("\n 50% after.bin\n 60% later.bin\n"));
}

TEST_F(FakeEngine, ChildSeesOnlyStandardDescriptorsAndHasItsOwnGroup) {
  // A descriptor of ours without close-on-exec must not leak into the archiver either.
  int leaky = ::open("/dev/null", O_RDONLY);
  // Below 3 it would be one of the numbers the child is expected to have, and the check would
  // prove nothing; this also catches a failed open.
  ASSERT_GE(leaky, 3);
  RunOutput r = run({"fds"});
  ::close(leaky);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.stdoutText, "0\n1\n2\n");

  r = run({"group"});
  ASSERT_TRUE(r.ok()) << r.failure;
  pid_t pid = 0, pgid = 0;
  ASSERT_EQ(std::sscanf(r.stdoutText.c_str(), "pid %d pgid %d", &pid, &pgid), 2) << r.stdoutText;
  // The child leads its own group, so a signal to that group reaches its descendants; the next
  // check shows that it can't hit the test process as well.
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(pgid, ::getpgid(0));
}

TEST_F(FakeEngine, WithoutPasswordStandardInputIsEmpty) {
  RunOutput r = run({"stdin"});
  ASSERT_TRUE(r.ok()) << r.failure;
  // The script puts what it read between "stdin:" and "|end", so nothing in between means that it
  // met the end of input at once.
  EXPECT_TRUE(r.stdoutText.starts_with("stdin:|end\n")) << r.stdoutText;
}

TEST_F(FakeEngine, PasswordTravelsOnStandardInputNotTheCommandLine) {
  const std::string pw = "s3cret 密码";
  RunOutput r = run({"stdin"}, nullptr, pw);
  ASSERT_TRUE(r.ok()) << r.failure;
  // The password is sent twice, each time with a line feed, as 7-Zip asks for it again when it
  // creates an archive.
  EXPECT_TRUE(r.stdoutText.starts_with("stdin:" + pw + "\n" + pw + "\n|end\n")) << r.stdoutText;
  // The search starts at the command line part, because the echoed input before it rightly
  // contains the password.
  size_t cmd = r.stdoutText.find("cmdline:");
  ASSERT_NE(cmd, std::string::npos);
  EXPECT_EQ(r.stdoutText.find("s3cret", cmd), std::string::npos) << r.stdoutText;

  // A child that never reads its input (the archiver often doesn't ask) is no error, and a
  // password larger than a pipe holds doesn't hold the run up.
  r = run({"stdin-ignore"}, nullptr, std::string(1 << 20, 'p'));
  EXPECT_TRUE(r.ok()) << r.failure;
}

TEST_F(FakeEngine, PasswordWithLineEndStartsNothing) {
  // A line feed ends the password on standard input, so one inside it would cut it short. The
  // script would print to both streams if it ran, hence the checks that both are empty.
  for (const char* pw : {"ab\ncd", "ab\rcd", "\n"}) {
    RunOutput r = run({"exit", "0"}, nullptr, std::string(pw));
    EXPECT_EQ(r.failure, "密码不能包含换行符");
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(r.stderrText, "");
  }
}

TEST_F(FakeEngine, CancelKillsTheWholeGroupAndReturns) {
  std::stop_source src;
  std::vector<int> seen;
  std::thread canceller;
  auto started = std::chrono::steady_clock::now();
  RunOutput r = app.engine.run7z(src.get_token(), {"slow"}, [&](int p, std::string_view) {
    seen.push_back(p);
    // The size equals 3 just once, so the thread is assigned once; assigning to a joinable
    // std::thread would end the program. request_stop runs stop callbacks on its caller's thread,
    // which here isn't the one delivering progress.
    if (seen.size() == 3) canceller = std::thread([&src] { src.request_stop(); });
  });
  auto took = std::chrono::steady_clock::now() - started;
  canceller.join();
  EXPECT_EQ(r.failure, "killed by signal 9");
  EXPECT_LT(took, 30s);
  EXPECT_GE(seen.size(), 3u);
  pid_t child = 0, grandchild = 0;
  // The script prints both process ids first, and what was read before the kill is kept in the
  // result.
  ASSERT_EQ(std::sscanf(r.stdoutText.c_str(), "pids %d %d", &child, &grandchild), 2)
      << r.stdoutText;
  // The run's return doesn't mean that the grandchild is gone: once orphaned it is reaped by
  // another process, so both are polled for up to 10 seconds.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(processGone(child) && processGone(grandchild)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processGone(child));
  EXPECT_TRUE(processGone(grandchild));
}

TEST_F(FakeEngine, FiredTokenStartsNothing) {
  std::stop_source src;
  src.request_stop();
  const std::string marker = (tmp / "ran").string();
  // If started, this script would print a line on each stream and succeed, so a failure with both
  // streams empty shows that it never ran.
  RunOutput r = app.engine.run7z(src.get_token(), {"exit", "0"});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.stdoutText, "");
  EXPECT_EQ(r.stderrText, "");
}

TEST_F(FakeEngine, JobsKeepOnlyTheTailOfStandardOutput) {
  const std::string whole = run({"bytes", "1000000"}).stdoutText;
  ASSERT_EQ(whole.size(), 1000000u);
  RunPlan plan;
  plan.processes.push_back({{"bytes", "1000000"}, std::nullopt});
  RunOutput r = app.engine.runPlan(std::stop_token(), plan);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.stdoutText.size(), kJobOutputTail);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both long strings.
  EXPECT_TRUE(r.stdoutText == whole.substr(whole.size() - kJobOutputTail));

  // The limit is what must be kept, not a hard maximum: between trims the text may grow to twice
  // that, here 2000 bytes. The last piece is made of 'l', as 999 % 26 is 11.
  std::string tail;
  for (int i = 0; i < 1000; ++i)
    appendTail(tail, std::string(100, static_cast<char>('a' + i % 26)), 1000);
  EXPECT_LE(tail.size(), 2000u);
  EXPECT_GE(tail.size(), 1000u);
  EXPECT_EQ(tail.substr(tail.size() - 100), std::string(100, static_cast<char>('a' + 999 % 26)));
  // A piece longer than the limit replaces everything, and just its last 1000 bytes stay.
  appendTail(tail, std::string(5000, 'z'), 1000);
  EXPECT_EQ(tail, std::string(1000, 'z'));
}

TEST_F(FakeEngine, FailedWaitIsAFailureNotExitZero) {
  // With SIGCHLD ignored the kernel reaps children itself and every wait fails.
  struct sigaction ignore {
  }, old{};
  // The disposition is process-wide, so the old one is put back right after the run, before any
  // check; left in place, it would make later waits fail too.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old);
  RunOutput r = run({"exit", "0"});
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_FALSE(r.ok());
  // The script exits with 0, but that status is lost with the failed wait, so the run reports the
  // wait itself.
  EXPECT_NE(r.failure.find("waitid"), std::string::npos) << r.failure;
}

TEST_F(FakeEngine, CancelReachesEveryProcessOfThePlanEvenOneStartedLate) {
  // A cancel that came while a child was being started kills it as soon as it is added.
  RunPlan plan;
  // No group has been added yet, so nothing is killed now; the plan remembers the call. The token
  // below never fires, so the signal 9 can only come from this.
  plan.groups.killAll();
  plan.processes.push_back({{"slow"}, std::nullopt});
  auto started = std::chrono::steady_clock::now();
  RunOutput r = app.engine.runPlan(std::stop_token(), plan);
  EXPECT_EQ(r.failure, "killed by signal 9");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // With no live group left there is nothing to signal, and the call returns false.
  EXPECT_FALSE(plan.groups.signalAll(SIGCONT));
  EXPECT_TRUE(plan.groups.live().empty());

  // While it runs, the child's group is the one the plan reaches.
  RunPlan running;
  running.processes.push_back({{"slow"}, std::nullopt});
  std::thread watcher;
  std::vector<int64_t> seenGroups;
  std::stop_source src;
  RunOutput r2 = app.engine.runPlan(src.get_token(), running, [&](int, std::string_view) {
    // Acts on the first progress call that finds a group, while the child is surely running; the
    // groups are read before the stop request, as they leave the plan when the run ends.
    if (seenGroups.empty()) {
      seenGroups = running.groups.live();
      // Signal 0 delivers nothing and only tests that the target exists, so the script isn't
      // disturbed.
      EXPECT_TRUE(running.groups.signalAll(0));
      src.request_stop();
    }
  });
  EXPECT_EQ(r2.failure, "killed by signal 9");
  ASSERT_EQ(seenGroups.size(), 1u);
  pid_t child = 0, grandchild = 0;
  ASSERT_EQ(std::sscanf(r2.stdoutText.c_str(), "pids %d %d", &child, &grandchild), 2)
      << r2.stdoutText;
  // The child leads its group, so the group's number is the child's process id, the first of the
  // two printed.
  EXPECT_EQ(seenGroups[0], child);
  EXPECT_TRUE(running.groups.live().empty());
}

// Polls for up to 10 seconds until the group has exactly two members, the child and its own child,
// and they agree. With stopped set, {'T', 'S'} polls again and {'T', 'T'} returns true; without
// it, both must be in some state other than 'T'. The count matters because all_of is true for an
// empty list.
bool allStopped(pid_t pgid, bool stopped) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto states = groupStates(pgid);
    if (states.size() == 2 &&
        std::all_of(states.begin(), states.end(), [&](char c) { return (c == 'T') == stopped; }))
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(FakeEngine, PauseStopsEveryProcessOfThePlanAndACancelWhilePausedLeavesNothing) {
  RunPlan plan;
  plan.processes.push_back({{"slow"}, std::nullopt});
  PauseControl pause;
  std::stop_source src;
  std::thread controller;
  // Plain variables are enough: the controller writes these flags and the test reads them after
  // join, while group is set before the thread starts.
  bool stoppedWhilePaused = false, movingAfterResume = false, stoppedAgain = false;
  int64_t group = 0;
  RunWatch watch{[&](int, std::string_view) {
                   // Progress arrives many times, but the controller must start once; assigning to
                   // a joinable thread would end the program.
                   if (controller.joinable()) return;
                   group = plan.groups.live().at(0);
                   // The child and its own child (same group) stop, continue, stop; then the
                   // cancel kills the stopped group.
                   controller = std::thread([&] {
                     pause.pause();
                     stoppedWhilePaused = allStopped(static_cast<pid_t>(group), true);
                     pause.resume();
                     movingAfterResume = allStopped(static_cast<pid_t>(group), false);
                     pause.pause();
                     stoppedAgain = allStopped(static_cast<pid_t>(group), true);
                     // SIGKILL ends a stopped process without a SIGCONT first, so no resume is
                     // needed here.
                     src.request_stop();
                   });
                 },
                 {},
                 {},
                 &pause};
  auto started = std::chrono::steady_clock::now();
  RunOutput r = app.engine.runPlan(src.get_token(), plan, watch);
  controller.join();
  // Leaves room for the three waits in the controller, which take at most 10 seconds each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_TRUE(stoppedWhilePaused);
  EXPECT_TRUE(movingAfterResume);
  EXPECT_TRUE(stoppedAgain);
  EXPECT_EQ(r.failure, "killed by signal 9");
  EXPECT_TRUE(plan.groups.live().empty());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!groupStates(static_cast<pid_t>(group)).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(groupStates(static_cast<pid_t>(group)).empty()) << "nothing of the job stays";
}

TEST_F(FakeEngine, ConcurrentRunsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes its own
  // element without a lock. The index is captured by value because the loop goes on changing it.
  std::vector<RunOutput> results(4);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = run({"args", std::to_string(i)}); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].stdoutText, "[" + std::to_string(i) + "]\n");
}

// Engine folders that don't hold a runnable archiver.
class BrokenEngine : public ::testing::Test {
 protected:
  // The folder is set anew for each run, so one App can go through several broken folders in turn.
  RunOutput runIn(const std::string& dir) {
    app.updateConfig([&](AppConfig& c) { c.EngineDir = dir; });
    return app.engine.run7z(std::stop_token(), {"i"});
  }
  test::TempDir tmp;
  App app{(tmp / "run").string()};
};

TEST_F(BrokenEngine, StartErrorsAndMissingEngine) {
  const std::string exe = engineFileName();

  RunOutput r = runIn("");
  EXPECT_EQ(r.failure, "未找到 7z 引擎，请在设置中指定 engine 目录（含 " + exe + "）");

  fs::create_directories(tmp / "empty");
  // The doubled slash shows that the message quotes the folder as configured, not in a normalized
  // form.
  std::string configured = (tmp / "empty").string() + "//";
  r = runIn(configured);
  EXPECT_EQ(r.failure, "引擎目录缺少 " + exe + ": " + configured);

  // A file that isn't executable, and a folder under the archiver's name: a start error that
  // names the file, and nothing read.
  fs::create_directories(tmp / "plain");
  std::ofstream(tmp / "plain" / exe) << "#!/bin/sh\necho hi\n";
  // Replaces the whole mode, leaving no execute bit; without one, even root can't start the file.
  fs::permissions(tmp / "plain" / exe, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(tmp / "folder" / exe);
  for (const char* dir : {"plain", "folder"}) {
    SCOPED_TRACE(dir);
    r = runIn((tmp / dir).string());
    // Both entries exist under the archiver's name, so they get past the check for a missing
    // engine and fail at the start instead. The reason after the colon is left unchecked.
    EXPECT_TRUE(r.failure.starts_with("无法启动引擎 " + (tmp / dir / exe).string() + ": "))
        << r.failure;
    EXPECT_EQ(r.stdoutText, "");
    EXPECT_EQ(r.stderrText, "");
  }
}

// The archiver itself, from its system-wide place.
TEST(RealEngine, InfoAndProgressOfAnArchiveJob) {
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz not installed";
  test::TempDir tmp;
  App app((tmp / "run").string());
  app.updateConfig([](AppConfig& c) { c.EngineDir = "/usr/bin"; });

  RunOutput r = app.engine.run7z(std::stop_token(), {"i"});
  ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;
  EXPECT_NE(r.stdoutText.find("7-Zip"), std::string::npos);

  {
    // The enclosing block closes the stream, so all 24 MiB are flushed before the archiver reads
    // the file.
    std::ofstream big(tmp / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (int i = 0; i < 24; ++i) {
      // A linear congruential generator: unsigned overflow wraps by definition, and the top byte
      // is taken because the low bits repeat after short periods. Such data hardly compresses,
      // which gives the job enough work to report progress.
      for (char& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  std::vector<Call> calls;
  // -bsp1 sends the progress to standard output, where it is scanned; -bb1 lists the file names
  // there too.
  r = app.engine.run7z(
      std::stop_token(),
      {"a", (tmp / "out.7z").string(), "-mx1", "-bb1", "-bsp1", "-y", (tmp / "big.bin").string()},
      [&](int p, std::string_view seg) {
        calls.push_back({p, std::string(seg)});
      });
  ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;
  ASSERT_FALSE(calls.empty()) << r.stdoutText;
  for (const auto& c : calls) {
    EXPECT_GE(c.percent, 0);
    EXPECT_LE(c.percent, 100);
    EXPECT_EQ(c.segment.find_first_of("\r\n\b"), std::string::npos);
  }
  // The percentage only moves forward.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].percent, calls[i - 1].percent);
  // The kept text still has the backspaces that rewrite the percentage, although the segments
  // checked above have none.
  EXPECT_NE(r.stdoutText.find('\b'), std::string::npos);
}

TEST(RealEngine, WrongPasswordOnStandardInputIsRefused) {
  if (!fs::exists("/usr/bin/7zz")) GTEST_SKIP() << "7zz not installed";
  test::TempDir tmp;
  App app((tmp / "run").string());
  app.updateConfig([](AppConfig& c) { c.EngineDir = "/usr/bin"; });
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // archiver starts.
  std::ofstream(tmp / "a.txt") << "hello";
  // -p without a value makes the archiver ask for the password, which then comes from standard
  // input. -mhe=on encrypts the headers as well, so even the list of files can't be read without
  // it.
  RunOutput r = app.engine.run7z(
      std::stop_token(),
      {"a", (tmp / "p.7z").string(), "-p", "-mhe=on", "-y", (tmp / "a.txt").string()}, {},
      std::string("秘密 pw"));
  ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;

  r = app.engine.run7z(std::stop_token(), {"t", (tmp / "p.7z").string()}, {},
                       std::string("秘密 pw"));
  EXPECT_TRUE(r.ok()) << r.failure << r.stderrText;
  r = app.engine.run7z(std::stop_token(), {"t", (tmp / "p.7z").string()}, {}, std::string("wrong"));
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.stderrText.find("Wrong password"), std::string::npos) << r.stderrText;
}

}  // namespace
}  // namespace tdr
