// Fifty jobs at once, cancelled at random: every task ends, and afterwards nothing of them is
// left in the process or on disk: no archiver process, descriptor, thread or stray file.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/run/process.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries of a /proc folder (fds, threads), not counting the handle that reads it.
int countEntries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}
int openDescriptors() { return countEntries("/proc/self/fd") - 1; }
int threads() { return countEntries("/proc/self/task"); }

using test::readProcFile;

// Processes left over: our own children (zombies too: a child nobody reaped is a leak), and
// any live process whose command line names a path under dir (the archiver, or what the fake
// engine started, which its killed parent left to be adopted elsewhere).
std::vector<std::string> leftoverProcesses(const std::string& dir) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return {"cannot read /proc"};
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + e->d_name;
    std::string stat = readProcFile(base + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    // After the name: " S PPID ..."
    std::string rest = stat.substr(close + 2);
    char state = rest.empty() ? '?' : rest[0];
    std::string ppid = rest.size() > 2 ? rest.substr(2, rest.find(' ', 2) - 2) : "";
    std::string cmdline = readProcFile(base + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (ppid == self) {
      found.push_back(std::string(e->d_name) + " (child, state " + state + "): " + cmdline);
    } else if (state != 'Z' && cmdline.find(dir) != std::string::npos) {
      found.push_back(std::string(e->d_name) + ": " + cmdline);
    }
  }
  ::closedir(proc);
  return found;
}

// Every file and folder below dir, as paths relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

template <typename F>
bool waitUntil(F&& done, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

enum class Kind { Compress7z, CompressZip, Extract, Test, Slow };

struct Job {
  Kind kind;
  fs::path folder;  // the job's own target folder (empty for those that write nothing)
  std::string id;
  bool cancel = false;
  std::chrono::milliseconds cancelAfter{0};
};

class JobsStress : public test::RealEngine {
 protected:
  void SetUp() override {
    // Temporary files that jobs make outside their target folders land here, to be counted.
    tmpdir.emplace("TMPDIR", (tmp / "tmpdir").string());
    fs::create_directories(tmp / "tmpdir");
    RealEngine::SetUp();
    fs::create_directories(tmp / "engine");
    fs::create_symlink(TDR_FAKE_ENGINE, tmp / "engine" / engineFileName());
    const std::string engineDir = (tmp / "engine").string();
    fake.emplace(app->tasks, EngineSettings{str("run"), [engineDir] { return engineDir; }, {}});
  }
  void TearDown() override { tmpdir.reset(); }

  // A job of the fake engine: a minute of output unless cancelled.
  std::string startSlow() {
    return app->tasks.newTask("test", "慢任务", [this](ZipTask& task, std::stop_token stop) {
      RunOutput r = fake->run7z(stop, {"slow"});
      if (stop.stop_requested())
        task.fail("已取消");
      else if (!r.ok())
        task.fail(r.failure);
      else
        task.done("完成");
    });
  }

  std::optional<test::EnvGuard> tmpdir;
  std::optional<SevenZEngine> fake;
};

TEST_F(JobsStress, FiftyJobsWithRandomCancelsEndAndLeaveNothingBehind) {
  // Small inputs: three incompressible files and a text, and two archives of them.
  for (int i = 0; i < 3; ++i)
    test::writeRandomFile(path("src/bin" + std::to_string(i) + ".dat"), 96 << 10, i + 1);
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the text file\n";
  test::writeFile(path("src/notes.txt"), text);
  for (const char* format : {"7z", "zip"}) {
    ojson made = compress({{"archive", str(std::string("arc/base.") + format)},
                           {"sources", {str("src")}},
                           {"format", format}});
    ASSERT_EQ(made["status"], "done") << toJsonText(made);
  }
  const std::set<std::string> members = tree(tmp.path() / "src");
  std::set<std::string> extracted = {"src"};
  for (const auto& m : members) extracted.insert("src/" + m);
  const std::set<std::string> arcBefore = tree(tmp.path() / "arc");
  const std::set<std::string> srcBefore = tree(tmp.path() / "src");

  // What the process holds before the jobs; the setup's own threads have ended by now.
  ASSERT_TRUE(waitUntil([&] { return app->tasks.runningCount() == 0; }, 30s));
  std::this_thread::sleep_for(200ms);
  const int fdsBefore = openDescriptors();
  const int threadsBefore = threads();
  ASSERT_TRUE(leftoverProcesses(tmp.str()).empty());

  constexpr int kJobs = 50, kStarters = 5;
  const unsigned seed = 20261216;
  std::mt19937 rng(seed);
  std::vector<Job> jobs(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    Job& j = jobs[i];
    j.kind = static_cast<Kind>(i % 5);
    if (j.kind != Kind::Test && j.kind != Kind::Slow) {
      j.folder = tmp.path() / "out" / ("job" + std::to_string(i));
      fs::create_directories(j.folder);
    }
    // The slow ones run a minute unless cancelled: always cancelled, at a random moment.
    j.cancel = j.kind == Kind::Slow || std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    j.cancelAfter = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng));
  }

  const auto started = std::chrono::steady_clock::now();
  std::atomic<bool> listing{true};
  std::thread lister([&] {
    while (listing) {
      EXPECT_EQ(call("TdrListTasks", ojson::array())["code"], 0);
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([&, s] {
      std::vector<Job*> mine;
      for (int i = s; i < kJobs; i += kStarters) mine.push_back(&jobs[i]);
      auto t0 = std::chrono::steady_clock::now();
      for (Job* j : mine) {
        const std::string folder = j->folder.string();
        ojson r;
        switch (j->kind) {
          case Kind::Compress7z:
          case Kind::CompressZip:
            r = call("TdrCompress",
                     ojson::array(
                         {{{"archive", folder + (j->kind == Kind::Compress7z ? "/a.7z" : "/a.zip")},
                           {"sources", {str("src")}},
                           {"format", j->kind == Kind::Compress7z ? "7z" : "zip"}}}));
            break;
          case Kind::Extract:
            r = call("TdrExtract",
                     ojson::array({{{"archive", str("arc/base.7z")}, {"dest", folder}}}));
            break;
          case Kind::Test:
            r = call("TdrTestArchive", ojson::array({str("arc/base.zip"), ""}));
            break;
          case Kind::Slow:
            r = ojson::object({{"code", 0}, {"task_id", startSlow()}});
            break;
        }
        ASSERT_EQ(r["code"], 0) << toJsonText(r);
        j->id = r["task_id"];
      }
      std::sort(mine.begin(), mine.end(),
                [](const Job* a, const Job* b) { return a->cancelAfter < b->cancelAfter; });
      for (Job* j : mine) {
        if (!j->cancel) continue;
        std::this_thread::sleep_until(t0 + j->cancelAfter);
        EXPECT_EQ(call("TdrCancelTask", ojson::array({j->id}))["code"], 0);
      }
    });
  }
  for (auto& t : starters) t.join();
  const bool allEnded = waitUntil([&] { return app->tasks.runningCount() == 0; }, 240s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  listing = false;
  lister.join();
  ASSERT_TRUE(allEnded) << app->tasks.runningCount() << " task bodies never ended";

  std::map<std::string, int> outcomes;
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.id);
    ojson t = task(j.id);
    const std::string status = t["status"];
    const std::string error = t["error"];
    ASSERT_TRUE(status == "done" || status == "failed") << toJsonText(t);
    // Only a cancel makes a job fail; one that came too late leaves it done.
    if (status == "failed") {
      EXPECT_TRUE(j.cancel) << toJsonText(t);
      EXPECT_EQ(error, "已取消");
    }
    ++outcomes[status == "done" ? "done" : error == "已取消" ? "cancelled" : "failed"];

    // The job's folder holds what the job made, and nothing else.
    if (j.folder.empty()) continue;
    const std::set<std::string> left = tree(j.folder);
    if (j.kind == Kind::Extract) {
      if (status == "done") {
        EXPECT_EQ(left, extracted);
        EXPECT_EQ(test::readFile(j.folder / "src/notes.txt"), text);
      } else {
        // A cancelled extraction may have written some of the members, never anything else.
        EXPECT_TRUE(std::includes(extracted.begin(), extracted.end(), left.begin(), left.end()))
            << "stray files in " << j.folder;
      }
    } else {
      const std::string archive = j.kind == Kind::Compress7z ? "a.7z" : "a.zip";
      if (status == "done") {
        EXPECT_EQ(left, std::set<std::string>{archive});
      } else {
        // Nothing but the archive under its own name (what 7zz had written when it was
        // stopped); no temporary file of the archiver's or ours.
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{archive})
            << "stray files in " << j.folder;
      }
    }
  }

  // What the process holds afterwards. Worker threads end just after their count drops.
  std::vector<std::string> processes;
  waitUntil(
      [&] {
        processes = leftoverProcesses(tmp.str());
        return processes.empty() && threads() == threadsBefore && openDescriptors() == fdsBefore;
      },
      10s);
  const int fdsLeft = openDescriptors() - fdsBefore;
  const int threadsLeft = threads() - threadsBefore;
  EXPECT_EQ(fdsLeft, 0) << "descriptors left open";
  EXPECT_EQ(threadsLeft, 0) << "threads left running";
  EXPECT_TRUE(processes.empty()) << processes.size()
                                 << " processes left, first: " << processes.front();
  // Nothing new beside the job folders: the inputs untouched, no temporary files anywhere.
  EXPECT_EQ(tree(tmp.path() / "arc"), arcBefore);
  EXPECT_EQ(tree(tmp.path() / "src"), srcBefore);
  std::set<std::string> tmpLeft = tree(tmp.path() / "tmpdir");
  std::erase_if(tmpLeft, test::sanitizerRuntimeFile);
  EXPECT_EQ(tmpLeft, std::set<std::string>{});
  const std::set<std::string> allowed = {"arc", "engine", "out", "run", "src", "tmpdir"};
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_TRUE(allowed.count(e.path().filename())) << "stray " << e.path();
  std::set<std::string> folders;
  for (const Job& j : jobs)
    if (!j.folder.empty()) folders.insert(j.folder.filename());
  std::set<std::string> outTop;
  for (const auto& e : fs::directory_iterator(tmp.path() / "out"))
    outTop.insert(e.path().filename());
  EXPECT_EQ(outTop, folders);

  std::cout << "[ stress   ] " << kJobs << " jobs (seed " << seed << "): " << outcomes["done"]
            << " done, " << outcomes["cancelled"] << " cancelled, " << outcomes["failed"]
            << " failed, in " << seconds << " s; left over: " << fdsLeft << " descriptors, "
            << threadsLeft << " threads, " << processes.size() << " processes" << std::endl;
}

// What the shells do on quitting: every running job is cancelled, and the call returns once
// their archivers are gone, well before its deadline.
TEST_F(JobsStress, CancelTasksForQuitStopsEveryJobBeforeItReturns) {
  test::writeRandomFile(path("big/data.bin"), 48ull << 20);
  std::vector<std::string> ids = {startSlow(), startSlow()};
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("out/big.7z")},
                                               {"sources", {str("big")}},
                                               {"format", "7z"},
                                               {"level", 9}}}));
  ASSERT_EQ(r["code"], 0);
  ids.push_back(r["task_id"]);
  // Both kinds of archiver are running.
  ASSERT_TRUE(waitUntil([&] { return leftoverProcesses(tmp.str()).size() >= 3; }, 30s));
  EXPECT_EQ(app->runningTasks(), 3);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(app->cancelTasksForQuit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, App::kQuitDeadline);
  EXPECT_EQ(app->runningTasks(), 0);
  // No child of ours is left, not even a zombie (what the fake engine started may take a
  // moment to be gone after the kill of its group).
  std::vector<std::string> left;
  EXPECT_TRUE(waitUntil(
      [&] {
        left = leftoverProcesses(tmp.str());
        return left.empty();
      },
      5s))
      << left.front();
  for (const auto& id : ids) {
    EXPECT_EQ(task(id)["status"], "failed");
    EXPECT_EQ(task(id)["error"], "已取消");
  }
  // A job asked for afterwards starts cancelled and runs nothing.
  r = call("TdrTestArchive", ojson::array({str("out/big.7z"), ""}));
  ASSERT_EQ(r["code"], 0);
  ASSERT_TRUE(waitUntil([&] { return app->runningTasks() == 0; }, 30s));
  EXPECT_EQ(task(r["task_id"])["error"], "已取消");
}

}  // namespace
}  // namespace tdr
