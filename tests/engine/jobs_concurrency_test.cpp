// Jobs that run while the test watches them: progress, cancellation, the child's command line,
// and several jobs at once.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RealEngine;

// A /proc file; empty once the process is gone.
std::string readProcFile(const std::string& path) {
  std::string text;
  // A process can end between the directory scan and this open, so a failed open is an ordinary
  // case and gives the empty string.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  // Files under /proc report a size of 0, so the length can't be asked beforehand. The loop reads
  // until read returns 0 at the end or -1 on an error, and keeps what it has by then.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Command lines of the running 7zz processes that name a path under dir.
std::vector<std::string> engineCommandLines(const std::string& dir) {
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline = readProcFile(std::string("/proc/") + e->d_name + "/cmdline");
    // Kernel threads and zombies have an empty cmdline.
    if (cmdline.empty()) continue;
    // Arguments are separated by NUL, so the text up to the first one is the program as it was
    // started. The search for dir below runs over the whole buffer, NULs included, and finds the
    // path in whichever argument it stands.
    std::string exe = cmdline.substr(0, cmdline.find('\0'));
    if (fs::path(exe).filename() != "7zz" || cmdline.find(dir) == std::string::npos) continue;
    found.push_back(cmdline);
  }
  ::closedir(proc);
  return found;
}

// Lets a test act while the engine works: follow hands every "running" snapshot to a callback,
// which can look at the processes or cancel the task.
class RunningJob : public RealEngine {
 protected:
  // Polls the task until it leaves "running", calling watch with each snapshot.
  template <typename F>
  ojson follow(const std::string& id, F&& watch) {
    auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
      ojson t = task(id);
      if (t["status"] != "running") break;
      watch(t);
      std::this_thread::sleep_for(5ms);
    }
    // The snapshot returned is read anew once the tasks are idle, so it isn't the one that ended
    // the loop. After 300 s the polling gives up, but waitIdle still waits for the job.
    app->tasks.waitIdle();
    return task(id);
  }
};

TEST_F(RunningJob, LargeJobReportsProgressAndKeepsThePasswordOffTheCommandLine) {
  // Stored and encrypted: a few seconds of real work however busy the machine is.
  test::writeRandomFile(path("big/data.bin"), 300ull << 20);
  const std::string pw = "Sekr3t-" + std::to_string(::getpid());
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("big.7z")},
                                               {"sources", {str("big")}},
                                               {"format", "7z"},
                                               {"method", "Copy"},
                                               {"password", pw}}}));
  ASSERT_EQ(r["code"], 0);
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
  // Guards the password check above, which would pass unnoticed if no command line had ever been
  // seen.
  EXPECT_GT(commandLinesSeen, 0u);
  // Polls 5 ms apart can record the same percentage repeatedly; is_sorted accepts equal neighbours
  // and refuses only a step back.
  EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));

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
    // The cancel is sent once, and only after the engine's process shows up, so it meets a running
    // child and not a task that has yet to start one.
    if (!cancelled && !engineCommandLines(tmp.str()).empty()) {
      std::this_thread::sleep_for(200ms);
      ojson c = call("TdrCancelTask", ojson::array({id}));
      EXPECT_EQ(c["msg"], "已发送取消");
      cancelled = true;
    }
  });
  // If the job had ended before its process was seen, no cancel was sent and the checks below
  // would mean nothing.
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_TRUE(engineCommandLines(tmp.str()).empty());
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
    jobs.emplace_back(r["task_id"], archive);
  }
  app->tasks.waitIdle();
  const std::string original = test::readFile(path("src/data.bin"));
  for (const auto& [id, archive] : jobs) {
    SCOPED_TRACE(archive);
    ojson t = task(id);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "压缩完成: " + archive);
    // Every volume but the last is exactly 1 MiB.
    std::vector<uintmax_t> sizes;
    // Volume names count up from .001 with three digits: 9 gives "00" + "9", 10 gives "0" + "10".
    // The first missing name ends the count.
    for (int i = 1;
         fs::exists(archive + "." + std::string(i < 10 ? "00" : "0") + std::to_string(i)); ++i) {
      sizes.push_back(
          fs::file_size(archive + "." + std::string(i < 10 ? "00" : "0") + std::to_string(i)));
    }
    // The 3 MiB of random data don't compress, and the archive's own headers push the total past
    // three full volumes.
    ASSERT_GE(sizes.size(), 4u);
    // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1u << 20);
    EXPECT_LE(sizes.back(), 1u << 20);
    const std::string dest = archive + ".out";
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive + ".001"}, {"dest", dest}}}));
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 3 MiB of bytes.
    EXPECT_TRUE(test::readFile(dest + "/data.bin") == original);
  }
}

}  // namespace
}  // namespace tdr
