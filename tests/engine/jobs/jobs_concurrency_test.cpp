// Jobs that run while the test watches them: progress, cancellation, the child's command line,
// and several jobs at once.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "tests/engine/real_engine.h"
#include "tests/support/processes.h"
#include "tests/support/recording_shell.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RealEngine;

using test::readProcFile;

// Command lines of the running 7zz processes that name a path under dir.
std::vector<std::string> engineCommandLines(const std::string& dir) {
  // Scans /proc by hand and returns the raw command lines, whose arguments are separated by NUL
  // bytes, so a caller can search all of them with one find. The list is empty both when no
  // process matches and when /proc can't be opened.
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline = readProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    // A process that ended since readdir, a zombie and a kernel thread have no command line to
    // read, so none of them counts as a running archiver.
    if (cmdline.empty()) continue;
    std::string exe = cmdline.substr(0, cmdline.find('\0'));
    if (fs::path(exe).filename() != "7zz" || cmdline.find(dir) == std::string::npos) continue;
    found.push_back(cmdline);
  }
  ::closedir(proc);
  return found;
}

// Ids of the running 7zz processes that name a path under dir.
std::vector<pid_t> enginePids(const std::string& dir) {
  // The same scan as engineCommandLines, keeping ids instead of text. The result is a snapshot: a
  // process in it may end before the caller uses its id.
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline = readProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    if (cmdline.empty()) continue;
    std::string exe = cmdline.substr(0, cmdline.find('\0'));
    // The folder is matched as plain text anywhere in the command line, so asking for ".../target"
    // also finds an archiver that works on ".../target/src". The waiting test relies on this when
    // it counts archivers for nested folders.
    if (fs::path(exe).filename() != "7zz" || cmdline.find(dir) == std::string::npos) continue;
    found.push_back(static_cast<pid_t>(std::stol(e->d_name)));
  }
  ::closedir(proc);
  return found;
}

// The state letter of a process, or of one of its threads ("R", "S", "T" stopped, ...): the
// field after the parenthesised name in /proc/.../stat.
char procState(const std::string& statPath) {
  std::string stat = readProcFile(statPath);
  // The name itself may contain spaces and parentheses, so the search goes from the end. In "12
  // (a) b) S 1" the last parenthesis is the one after b, and the letter two places on is S.
  size_t close = stat.rfind(')');
  // An unreadable or cut-off stat gives '?', which matches no real state, so a process that has
  // gone never counts as stopped.
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// Every thread of every process is in the stopped state.
bool allStopped(const std::vector<pid_t>& pids) {
  // An empty list is not "all stopped". That lets a caller poll this with a fresh enginePids each
  // time and wait for an archiver to appear and stop in one condition.
  if (pids.empty()) return false;
  for (pid_t pid : pids) {
    const std::string base = "/proc/" + std::to_string(pid);
    if (procState(base + "/stat") != 'T') return false;
    // The process's own stat speaks for its main thread only, and the archiver may have worker
    // threads, so each entry under task is checked as well.
    DIR* threads = ::opendir((base + "/task").c_str());
    if (!threads) return false;
    while (dirent* e = ::readdir(threads)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      if (procState(base + "/task/" + e->d_name + "/stat") != 'T') {
        ::closedir(threads);
        return false;
      }
    }
    ::closedir(threads);
  }
  return true;
}

// Gives tests a way to look at a job while it works. The watch callback runs on the test's own
// thread between polls, so it may call the engine, for example to cancel the very task it is
// watching.
class RunningJob : public RealEngine {
 protected:
  // Polls the task until it leaves "running", calling watch with each snapshot.
  template <typename F>
  ojson follow(const std::string& id, F&& watch) {
    // The limit only ends the polling. A job still running after 300 seconds is then waited for
    // below, without a limit.
    auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
      ojson t = task(id);
      if (t["status"] != "running") break;
      watch(t);
      std::this_thread::sleep_for(5ms);
    }
    // The snapshot is read again once the tasks are idle, so the caller gets the final state and
    // not the one that ended the loop.
    app->tasks.waitIdle();
    return task(id);
  }
};

TEST_F(RunningJob, LargeJobReportsProgressAndKeepsThePasswordOffTheCommandLine) {
  // Stored and encrypted: a few seconds of real work however busy the machine is.
  test::writeRandomFile(path("big/data.bin"), 300ull << 20);
  // The process id makes the password a distinctive string, so finding it in a command line can't
  // be a chance match with a path or a switch.
  const std::string pw = "Sekr3t-" + std::to_string(::getpid());
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("big.7z")},
                                               {"sources", {str("big")}},
                                               {"format", "7z"},
                                               {"method", "Copy"},
                                               {"password", pw}}}));
  ASSERT_EQ(r["code"], 0);
  // Only values from 1 to 99 are kept, so the 0 at the start and the 100 at the end can't satisfy
  // the check by themselves. Polling every 5 ms sees the same percentage many times, which
  // is_sorted accepts.
  std::vector<int64_t> between;
  size_t commandLinesSeen = 0;
  ojson end = follow(r["task_id"], [&](const ojson& t) {
    int64_t p = t["progress"];
    if (p > 0 && p < 100) between.push_back(p);
    for (const auto& cmd : engineCommandLines(tmp.str())) {
      ++commandLinesSeen;
      EXPECT_EQ(cmd.find(pw), std::string::npos);
    }
  });
  EXPECT_EQ(end["status"], "done") << toJsonText(end);
  EXPECT_FALSE(between.empty()) << "no progress strictly between 0 and 100 while running";
  // Without this count the password check would pass without ever having looked at an archiver's
  // command line.
  EXPECT_GT(commandLinesSeen, 0u);
  EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));

  // Shows that the password did reach the archiver although it was not on the command line: the
  // finished archive opens with it and reports itself encrypted.
  ojson l = call("TdrListArchive", ojson::array({str("big.7z"), pw}));
  EXPECT_EQ(l["summary"]["encrypted"], true);
}

TEST_F(RunningJob, CancelledJobEndsCancelledAndLeavesNoEngineBehind) {
  // The strongest level on incompressible data runs for minutes unless cancelled.
  test::writeRandomFile(path("big/data.bin"), 64ull << 20);
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("big.7z")},
                                               {"sources", {str("big")}},
                                               {"format", "7z"},
                                               {"level", 9}}}));
  ASSERT_EQ(r["code"], 0);
  const std::string id = r["task_id"];
  bool cancelled = false;
  ojson end = follow(id, [&](const ojson&) {
    // Cancels once, and only after an archiver process is there. The further 200 ms let it get
    // into its work, so the cancel has a live process to end.
    if (!cancelled && !engineCommandLines(tmp.str()).empty()) {
      std::this_thread::sleep_for(200ms);
      ojson c = call("TdrCancelTask", ojson::array({id}));
      EXPECT_EQ(c["msg"], "已发送取消");
      cancelled = true;
    }
  });
  ASSERT_TRUE(cancelled);
  // A cancelled task has no status of its own: it ends as "failed", and only the error text tells
  // it from a real failure.
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_TRUE(engineCommandLines(tmp.str()).empty());
}

// Everything in a folder, hidden names included.
std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order. Sorting lets two listings of the same folder be
  // compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

class CancelledJob : public RunningJob {
 protected:
  // Starts the compress, cancels it once the archiver has begun to write into the target's
  // folder, and returns the final snapshot. written names what appeared there meanwhile.
  ojson cancelWhileWriting(const ojson& req, std::vector<std::string>& written) {
    // What is there before the job starts: once started, its worker may write before this
    // thread looks.
    const fs::path dir = fs::path(req["archive"].get<std::string>()).parent_path();
    const std::vector<std::string> before = folderNames(dir);
    ojson r = call("TdrCompress", ojson::array({req}));
    EXPECT_EQ(r["code"], 0) << toJsonText(r);
    const std::string id = r["task_id"];
    bool cancelled = false;
    // The caller must pass written empty, because a name already in it would trigger the cancel at
    // the first poll. The first look that finds something new also ends the collecting, so written
    // holds what a single look saw and no name twice.
    ojson end = follow(id, [&](const ojson&) {
      if (cancelled) return;
      std::vector<std::string> now = folderNames(dir);
      for (const auto& n : now)
        if (std::find(before.begin(), before.end(), n) == before.end()) written.push_back(n);
      if (written.empty()) return;
      call("TdrCancelTask", ojson::array({id}));
      cancelled = true;
    });
    // An ASSERT can't be used in a function that returns a value, so the caller still gets a
    // snapshot when nothing appeared in time.
    EXPECT_TRUE(cancelled) << "nothing appeared in " << dir;
    return end;
  }
};

TEST_F(CancelledJob, ReplaceLeavesTheOldArchiveAndNoTemporaryFile) {
  test::writeRandomFile(path("big/data.bin"), 64ull << 20);
  test::writeFile(path("out/old.txt"), "old");
  ASSERT_EQ(compress({{"archive", str("out/a.7z")}, {"sources", {str("out/old.txt")}}})["status"],
            "done");
  // The bytes of the small first archive are kept to prove that the cancelled replace didn't touch
  // it. The comparison is wrapped in EXPECT_TRUE, so a mismatch doesn't print binary data.
  const std::string old = test::readFile(path("out/a.7z"));
  const auto before = folderNames(path("out"));
  std::vector<std::string> written;
  ojson end = cancelWhileWriting({{"archive", str("out/a.7z")},
                                  {"sources", {str("big")}},
                                  {"format", "7z"},
                                  {"level", 9},
                                  {"update", "replace"}},
                                 written);
  EXPECT_EQ(end["error"], "已取消");
  // The archiver wrote under a hidden name of its own, never under the target's.
  ASSERT_FALSE(written.empty());
  for (const auto& w : written) EXPECT_TRUE(w.starts_with(".tdr-") && w.ends_with("-a.7z")) << w;
  EXPECT_EQ(folderNames(path("out")), before);
  EXPECT_TRUE(test::readFile(path("out/a.7z")) == old);
}

TEST_F(CancelledJob, FreshArchiveAndVolumesLeaveNothing) {
  test::writeRandomFile(path("big/data.bin"), 64ull << 20);
  // The folder must exist before the job starts, because the listing taken beforehand throws on a
  // missing one.
  fs::create_directories(path("out"));
  // Both rounds write into the same folder, so the emptiness check that ends one round also gives
  // the next a clean start.
  for (const char* vols : {"", "1m"}) {
    SCOPED_TRACE(vols);
    std::vector<std::string> written;
    ojson end = cancelWhileWriting({{"archive", str("out/new.7z")},
                                    {"sources", {str("big")}},
                                    {"format", "7z"},
                                    {"level", 9},
                                    {"volumes", vols}},
                                   written);
    EXPECT_EQ(end["error"], "已取消");
    EXPECT_EQ(folderNames(path("out")), std::vector<std::string>{});
  }
}

TEST_F(CancelledJob, AddLeavesTheArchiveAndRemovesTheArchiversOwnTemporaryFile) {
  test::writeRandomFile(path("big/data.bin"), 64ull << 20);
  test::writeFile(path("out/old.txt"), "old");
  ASSERT_EQ(compress({{"archive", str("out/a.7z")}, {"sources", {str("out/old.txt")}}})["status"],
            "done");
  const std::string old = test::readFile(path("out/a.7z"));
  const auto before = folderNames(path("out"));
  std::vector<std::string> written;
  ojson end = cancelWhileWriting({{"archive", str("out/a.7z")},
                                  {"sources", {str("big")}},
                                  {"format", "7z"},
                                  {"level", 9},
                                  {"update", "add"}},
                                 written);
  EXPECT_EQ(end["error"], "已取消");
  // Here the temporary name is the target's plus ".tmp", unlike the hidden ".tdr-" name used when
  // replacing. The cleanup after a cancel has to cover both.
  EXPECT_EQ(written, std::vector<std::string>{"a.7z.tmp"});
  EXPECT_EQ(folderNames(path("out")), before);
  EXPECT_TRUE(test::readFile(path("out/a.7z")) == old);

  // One that was there before the run isn't this run's to remove.
  test::writeFile(path("out/a.7z.tmp"), "someone else's");
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("out/a.7z")},
                                               {"sources", {str("out/old.txt")}},
                                               {"password", "x\ny"}}}));
  app->tasks.waitIdle();
  // This run must fail and still leave the file alone, so the name on its own is no reason to
  // delete it.
  EXPECT_EQ(task(r["task_id"])["status"], "failed");
  EXPECT_EQ(test::readFile(path("out/a.7z.tmp")), "someone else's");
}

TEST_F(RunningJob, VolumesOfOneMebibyteInThreeFormatsAtOnce) {
  test::writeRandomFile(path("src/data.bin"), 3ull << 20);
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const char* format : {"zip", "tar", "7z"}) {
    std::string archive = str(std::string("vol.") + format);
    ojson r = call("TdrCompress", ojson::array({{{"archive", archive},
                                                 {"sources", {str("src/data.bin")}},
                                                 {"format", format},
                                                 {"volumes", "1m"}}}));
    ASSERT_EQ(r["code"], 0);
    // All three jobs are handed over before anything waits, so they can overlap. Each id is kept
    // with its archive path for the checks afterwards.
    jobs.emplace_back(r["task_id"], archive);
  }
  app->tasks.waitIdle();
  const std::string original = test::readFile(path("src/data.bin"));
  for (const auto& [id, archive] : jobs) {
    SCOPED_TRACE(archive);
    ojson t = task(id);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // Every volume but the last is exactly 1 MiB.
    std::vector<uintmax_t> sizes;
    // Counts volumes until a number is missing. The padding gives three digits up to 99: 1 becomes
    // "001" and 10 becomes "010".
    for (int i = 1;
         fs::exists(archive + "." + std::string(i < 10 ? "00" : "0") + std::to_string(i)); ++i) {
      sizes.push_back(
          fs::file_size(archive + "." + std::string(i < 10 ? "00" : "0") + std::to_string(i)));
    }
    // Random data doesn't shrink, so 3 MiB of it plus the format's own headers fills three volumes
    // and spills into a fourth.
    ASSERT_GE(sizes.size(), 4u);
    // The result names the volumes written: the archive's own name is none of them.
    const std::string last =
        fs::path(archive).filename().string() + ".00" + std::to_string(sizes.size());
    // The first volume appears with its full path and the last with its file name only: four
    // volumes of vol.zip end in "vol.zip.004（共 4 个分卷）". The ".00" prefix above fits up to nine
    // volumes.
    EXPECT_EQ(t["result"], "压缩完成: " + archive + ".001 – " + last + "（共 " +
                               std::to_string(sizes.size()) + " 个分卷）");
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1u << 20);
    EXPECT_LE(sizes.back(), 1u << 20);
    const std::string dest = archive + ".out";
    // Only the first volume is named. The extracted file can equal the original only if the others
    // were found and joined in order.
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive + ".001"}, {"dest", dest}}}));
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    EXPECT_TRUE(test::readFile(dest + "/data.bin") == original);
  }
}

// A job followed the way the page follows it: through its events.
class LiveJob : public RunningJob {
 protected:
  void SetUp() override {
    RunningJob::SetUp();
    // From here on the app reports to the recording shell, which is where events() reads them
    // back. It has to happen before a test starts a job, or the creation event would be missed.
    app->startup(shell);
  }
  // The events of one task, in the order they were sent.
  std::vector<ojson> events(const std::string& id) const {
    std::vector<ojson> out;
    for (auto& [name, v] : shell->all())
      if (name == "task:update" && v["id"] == id) out.push_back(v);
    return out;
  }
  template <typename Pred>
  bool waitFor(Pred&& pred, std::chrono::seconds limit = 120s) {
    // The condition is tried every 20 ms, and running out of time returns false instead of
    // failing, so each caller decides with ASSERT or EXPECT how serious that is.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
};

TEST_F(LiveJob, EventsCarryProgressSpeedTimeLeftAndTheCurrentFile) {
  // Many files of incompressible data, one thread: a few seconds of real work.
  uint64_t total = 0;
  for (int i = 0; i < 12; ++i) {
    const uint64_t size = (2ull << 20) + static_cast<uint64_t>(i) * 4096;
    // Each file gets its own seed, so no two have the same content. Names run from f100 to f111,
    // and the sizes add up to 25436160 bytes.
    test::writeRandomFile(path("src/f" + std::to_string(100 + i) + ".bin"), size, i + 1);
    total += size;
  }
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("live.7z")},
                                               {"sources", {str("src")}},
                                               {"format", "7z"},
                                               {"level", 1},
                                               {"threads", 1}}}));
  ASSERT_EQ(r["code"], 0);
  const std::string id = r["task_id"];
  auto started = std::chrono::steady_clock::now();
  app->tasks.waitIdle();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto ev = events(id);
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.back()["status"], "done") << toJsonText(ev.back());
  EXPECT_EQ(ev.back()["detail"], "完成");
  std::set<std::string> files;
  bool sawSpeed = false;
  // Leaves out the creation event and the final one, which have their own values. What lies
  // between must be running, with progress that never falls.
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    const ojson& e = ev[i];
    ASSERT_EQ(e["status"], "running");
    EXPECT_GE(e["progress"].get<int64_t>(), ev[i - 1]["progress"].get<int64_t>());
    const std::string d = e["detail"];
    if (!d.empty()) {
      // The file being worked on, as the archiver names it.
      EXPECT_TRUE(d.starts_with("src/f") && d.ends_with(".bin")) << d;
      files.insert(d);
    }
    EXPECT_EQ(e["bytes_total"], static_cast<int64_t>(total));
    const int64_t speed = e["speed"];
    if (speed > 0) {
      sawSpeed = true;
      // Within reason of what the whole run managed (the run includes start and finish).
      EXPECT_LT(speed, static_cast<int64_t>(total / 0.5));
      // The bounds are wide because speed varies on a busy machine. For 25436160 bytes in 4
      // seconds the average is 6359040 a second; accepted are speeds above 317952 and below
      // 50872320, with less than 90 seconds left.
      EXPECT_GT(speed, static_cast<int64_t>(total / secs / 20));
      EXPECT_GE(e["eta"].get<int64_t>(), 0);
      EXPECT_LT(e["eta"].get<int64_t>(), 20 * secs + 10);
    } else {
      EXPECT_EQ(e["eta"], -1);
    }
  }
  EXPECT_GE(files.size(), 2u) << "the current file should move along with the job";
  // A short run may end before a speed could be measured, so one is demanded only from runs longer
  // than 2.5 seconds.
  if (secs > 2.5) {
    EXPECT_TRUE(sawSpeed);
  }
  // At most four progress events a second (creation and end aside, one spare).
  EXPECT_LE(ev.size() - 2, static_cast<size_t>(secs * 4) + 1);
}

TEST_F(LiveJob, PausedJobStopsItsArchiverAndResumesOrCancels) {
  test::writeRandomFile(path("big/data.bin"), 64ull << 20);
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("big.7z")},
                                               {"sources", {str("big")}},
                                               {"format", "7z"},
                                               {"level", 9}}}));
  ASSERT_EQ(r["code"], 0);
  const std::string id = r["task_id"];
  ASSERT_TRUE(waitFor([&] { return !enginePids(tmp.str()).empty(); }));
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(call("TdrPauseTask", ojson::array({id}))["msg"], "已暂停");
  const std::vector<pid_t> pids = enginePids(tmp.str());
  ASSERT_FALSE(pids.empty());
  EXPECT_TRUE(waitFor([&] { return allStopped(pids); }, 10s)) << "the archiver keeps running";
  ojson paused = task(id);
  EXPECT_EQ(paused["status"], "running");
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["speed"], 0);
  EXPECT_EQ(paused["eta"], -1);
  // The count is taken after the pause event has arrived. At up to four events a second, the 1.5
  // seconds of sleep would show further ones if the job still reported.
  const size_t eventsAtPause = events(id).size();
  EXPECT_EQ(events(id).back()["paused"], true);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(allStopped(pids));
  EXPECT_EQ(task(id)["progress"], paused["progress"]);
  EXPECT_EQ(events(id).size(), eventsAtPause) << "no events while stopped";

  EXPECT_EQ(call("TdrResumeTask", ojson::array({id}))["msg"], "已继续");
  // Looks at the first archiver's main thread only; one that has left the stopped state is enough
  // to show that the resume arrived.
  EXPECT_TRUE(
      waitFor([&] { return procState("/proc/" + std::to_string(pids[0]) + "/stat") != 'T'; }, 10s));
  EXPECT_EQ(events(id).back()["paused"], false);
  std::this_thread::sleep_for(300ms);

  // Cancel while paused: nothing stays behind, stopped or not.
  EXPECT_EQ(call("TdrPauseTask", ojson::array({id}))["code"], 0);
  // Uses the ids from the first pause: resuming continues the same process and doesn't start
  // another.
  EXPECT_TRUE(waitFor([&] { return allStopped(pids); }, 10s));
  EXPECT_EQ(call("TdrCancelTask", ojson::array({id}))["msg"], "已发送取消");
  app->tasks.waitIdle();
  ojson end = task(id);
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_EQ(end["paused"], false);
  EXPECT_TRUE(enginePids(tmp.str()).empty());
  EXPECT_EQ(call("TdrPauseTask", ojson::array({id})),
            ojson::parse(R"({"code":-1,"msg":"任务未在运行"})"));
}

// Two extractions into one folder, the first held paused while its archiver writes: the second
// says it waits and starts no archiver, one into another folder runs meanwhile, and once the
// first ends the second runs; the first job's files are the archive's.
TEST_F(LiveJob, SecondExtractionIntoTheSameFolderWaitsForTheFirst) {
  test::writeRandomFile(path("src/data.bin"), 8ull << 20, 3);
  test::writeRandomFile(path("src/more.bin"), 1ull << 20, 4);
  ojson c = call("TdrCompress", ojson::array({{{"archive", str("big.7z")},
                                               {"sources", {str("src")}},
                                               {"format", "7z"},
                                               {"level", 1}}}));
  ASSERT_EQ(c["code"], 0);
  app->tasks.waitIdle();
  ASSERT_EQ(task(c["task_id"])["status"], "done");
  const std::string dest = str("target");
  // The archive holds the folder src, so the files land in into/src. Overwriting lets the later
  // job finish over files the first one has already written.
  auto extract = [&](const std::string& into) {
    ojson r = call(
        "TdrExtract",
        ojson::array({{{"archive", str("big.7z")}, {"dest", into}, {"conflict", "overwrite"}}}));
    EXPECT_EQ(r["code"], 0) << toJsonText(r);
    return r.value("task_id", "");
  };
  const std::string first = extract(dest);
  // Paused before its archiver starts: the archiver is stopped as soon as it is there.
  EXPECT_EQ(call("TdrPauseTask", ojson::array({first}))["code"], 0);
  ASSERT_TRUE(waitFor([&] { return allStopped(enginePids(dest)); }));
  // The baseline for the loop below: a waiting job must not raise this number.
  const size_t running = enginePids(dest).size();

  // The second target lies inside the first, so it must wait too: both jobs could otherwise write
  // below the same folder.
  for (const std::string& into : {dest, dest + "/src"}) {
    SCOPED_TRACE(into);
    const std::string second = extract(into);
    ASSERT_TRUE(waitFor([&] { return task(second)["detail"] != ""; }));
    ojson waiting = task(second);
    EXPECT_EQ(waiting["status"], "running") << toJsonText(waiting);
    EXPECT_EQ(waiting["detail"], "等待中：另一个解压任务正在写入同一目标文件夹");
    EXPECT_EQ(waiting.size(), task(first).size()) << "the snapshot keeps its keys";
    EXPECT_EQ(enginePids(dest).size(), running) << "the waiting job runs no archiver";
    // A job that still waits must be cancellable while the first keeps the folder. Ending it here
    // also leaves the next round with only the first job ahead of it.
    EXPECT_EQ(call("TdrCancelTask", ojson::array({second}))["code"], 0);
    ASSERT_TRUE(waitFor([&] { return task(second)["status"] == "failed"; }));
    EXPECT_EQ(task(second)["error"], "已取消");
  }
  // Another folder is free meanwhile.
  const std::string beside = extract(str("beside"));
  // Polls this one task, because waitIdle would never return while the first job is held paused.
  ASSERT_TRUE(waitFor([&] { return task(beside)["status"] != "running"; }));
  EXPECT_EQ(task(beside)["status"], "done") << toJsonText(task(beside));
  EXPECT_EQ(task(first)["status"], "running");

  const std::string second = extract(dest);
  // The first job is resumed only after the second is seen waiting; otherwise the first could
  // finish early and the two would never have competed for the folder.
  ASSERT_TRUE(waitFor([&] { return task(second)["detail"] != ""; }));
  EXPECT_EQ(call("TdrResumeTask", ojson::array({first}))["code"], 0);
  app->tasks.waitIdle();
  EXPECT_EQ(task(first)["status"], "done") << toJsonText(task(first));
  EXPECT_EQ(task(second)["status"], "done") << toJsonText(task(second));
  EXPECT_TRUE(test::readFile(dest + "/src/data.bin") == test::readFile(str("src/data.bin")));
  EXPECT_TRUE(test::readFile(dest + "/src/more.bin") == test::readFile(str("src/more.bin")));
}

}  // namespace
}  // namespace tdr
