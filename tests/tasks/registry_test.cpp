#include "tasks/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <map>
#include <system_error>
#include <thread>

#include "tests/support/recording_shell.h"

namespace tdr {
namespace {

// A registry whose events go to a recording shell, as App wires it once the handle is stored.
struct Fixture {
  std::shared_ptr<test::RecordingShell> shell = std::make_shared<test::RecordingShell>();
  std::atomic<bool> handleStored{true};
  TaskRegistry reg{[this](const ojson& s) {
    if (handleStored) shell->emit("task:update", s);
  }};
  std::vector<ojson> snapshots() {
    std::vector<ojson> out;
    for (auto& [name, v] : shell->all()) {
      EXPECT_EQ(name, "task:update");
      out.push_back(v);
    }
    return out;
  }
};

TEST(Registry, IdsCountUpAcrossKindsAndSnapshotHasTheTenKeysThenTheLiveOnes) {
  Fixture f;
  EXPECT_EQ(
      f.reg.newTask("compress", "压缩: a.7z", [](ZipTask& t, std::stop_token) { t.done("ok"); }),
      "task-1");
  EXPECT_EQ(f.reg.newTask("test", "测试: a.7z", [](ZipTask& t, std::stop_token) { t.fail("bad"); }),
            "task-2");
  f.reg.waitIdle();
  ojson list = f.reg.TdrListTasks();
  ASSERT_EQ(list.size(), 2u);  // code and tasks, nothing else
  ASSERT_EQ(list["tasks"].size(), 2u);
  const ojson& t1 = list["tasks"][0];
  std::vector<std::string> keys;
  for (auto& [k, v] : t1.items()) keys.push_back(k);
  // The ten designed keys in their order, then speed, time left, pause, the byte counts and
  // what the job writes.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "kind", "title", "status", "progress", "detail",
                                      "result", "error", "started_at", "finished_at", "speed",
                                      "eta", "paused", "bytes_done", "bytes_total", "output"}));
  EXPECT_EQ(t1["speed"], 0);
  EXPECT_EQ(t1["eta"], -1);
  EXPECT_EQ(t1["paused"], false);
  EXPECT_EQ(t1["id"], "task-1");
  EXPECT_EQ(t1["status"], "done");
  EXPECT_EQ(t1["progress"], 100);
  EXPECT_EQ(t1["result"], "ok");
  EXPECT_EQ(list["tasks"][1]["status"], "failed");
  EXPECT_EQ(list["tasks"][1]["error"], "bad");
  // Written like 2026-01-31 08:05:09.
  auto looksLikeLocalTime = [](const std::string& s) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(looksLikeLocalTime(t1["started_at"].get<std::string>()));
  EXPECT_TRUE(looksLikeLocalTime(t1["finished_at"].get<std::string>()));
}

TEST(Registry, SettersFollowTheirRules) {
  ZipTask t;
  t.setProgress(60);
  t.setProgress(40);
  EXPECT_EQ(t.progress(), 60);
  t.setProgress(73);
  t.fail("x");
  EXPECT_EQ(t.progress(), 73);
  EXPECT_EQ(t.status(), "failed");
  t.setProgress(500);  // no upper bound
  EXPECT_EQ(t.progress(), 500);
  t.done("y");
  EXPECT_EQ(t.progress(), 100);
  EXPECT_EQ(t.status(), "done");
  t.setDetail("d");
  EXPECT_EQ(t.detail(), "d");
}

// Events of one task with the moment each was sent.
struct Timed {
  std::chrono::steady_clock::time_point at;
  ojson snap;
};

struct TimedFixture {
  std::mutex m;  // guards events
  std::vector<Timed> events;
  TaskRegistry reg{[this](const ojson& s) {
    std::scoped_lock lock(m);
    events.push_back({std::chrono::steady_clock::now(), s});
  }};
  std::vector<Timed> of(const std::string& id) {
    std::scoped_lock lock(m);
    std::vector<Timed> out;
    for (auto& e : events)
      if (e.snap["id"] == id) out.push_back(e);
    return out;
  }
};

// A body that keeps changing its progress and detail for a while: the page hears of it at most
// four times a second, and the latest state always gets out before the end.
TEST(Registry, ChangesWhileRunningAreThrottledAndTheLatestGetsOut) {
  TimedFixture f;
  std::promise<void> trailingSeen;
  auto gate = trailingSeen.get_future().share();
  std::string id = f.reg.newTask("compress", "t", [gate](ZipTask& t, std::stop_token) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int n = 0;
    while (std::chrono::steady_clock::now() < until) {
      ++n;
      t.setProgress(n / 10);
      t.setDetail("file" + std::to_string(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    t.setProgress(99);
    t.setDetail("last.bin");
    gate.wait();
    t.done("ok");
  });
  // The trailing event carries the last state while the body still runs.
  for (int i = 0; i < 200; ++i) {
    auto ev = f.of(id);
    if (!ev.empty() && ev.back().snap["detail"] == "last.bin") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  trailingSeen.set_value();
  f.reg.waitIdle();
  auto ev = f.of(id);
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev.back().snap["status"], "done");
  const ojson& trailing = ev[ev.size() - 2].snap;
  EXPECT_EQ(trailing["status"], "running");
  EXPECT_EQ(trailing["progress"], 99);
  EXPECT_EQ(trailing["detail"], "last.bin");
  // 1.5 s of changes: at most 4 a second after the creation event (with one spare for timing).
  EXPECT_LE(ev.size() - 2, 8u);
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GE(ev[i].at - ev[i - 1].at, std::chrono::milliseconds(240)) << i;
    // Each task's events keep their order: progress never goes back.
    EXPECT_GE(ev[i].snap["progress"].get<int64_t>(), ev[i - 1].snap["progress"].get<int64_t>());
  }
}

TEST(Registry, NothingChangedSendsNothing) {
  Fixture f;
  std::promise<void> go;
  auto gate = go.get_future().share();
  f.reg.newTask("compress", "t", [gate](ZipTask& t, std::stop_token) {
    t.setProgress(0);  // not a rise
    t.setDetail("");   // the same text
    gate.wait();
    t.done("ok");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  go.set_value();
  f.reg.waitIdle();
  auto events = f.snapshots();
  ASSERT_EQ(events.size(), 2u);  // creation and end only
  EXPECT_EQ(events[1]["status"], "done");
}

// Fifty jobs changing their state all the time: the events stay bounded per task.
TEST(Registry, FiftyBusyTasksKeepTheirEventsBounded) {
  TimedFixture f;
  constexpr int kTasks = 50;
  std::vector<std::string> ids;
  for (int i = 0; i < kTasks; ++i) {
    ids.push_back(f.reg.newTask("compress", "t", [](ZipTask& t, std::stop_token) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
      for (int n = 1; std::chrono::steady_clock::now() < until; ++n) {
        t.setProgress(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      t.done("ok");
    }));
  }
  f.reg.waitIdle();
  for (const auto& id : ids) {
    auto ev = f.of(id);
    ASSERT_GE(ev.size(), 2u);
    // Creation, at most 4 in the second of changes (one spare), and the end.
    EXPECT_LE(ev.size(), 2u + 5u) << id;
    EXPECT_EQ(ev.back().snap["status"], "done");
  }
}

TEST(Registry, CancelUnknownFinishedAndRunning) {
  Fixture f;
  EXPECT_EQ(f.reg.TdrCancelTask("task-9"), ojson::parse(R"({"code":-1,"msg":"任务不存在"})"));
  EXPECT_TRUE(f.snapshots().empty());

  f.reg.newTask("test", "t", [](ZipTask& t, std::stop_token) { t.done("ok"); });
  f.reg.waitIdle();
  ojson before = f.reg.TdrListTasks()["tasks"][0];
  EXPECT_EQ(f.reg.TdrCancelTask("task-1"), ojson::parse(R"({"code":0,"msg":"已发送取消"})"));
  auto ev = f.snapshots();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2], before);  // unchanged snapshot, sent all the same

  // A running job: the body waits for its token, as the engine runner does.
  std::promise<void> started;
  f.reg.newTask("compress", "压缩: big.7z", [&](ZipTask& t, std::stop_token tok) {
    t.setProgress(42);
    std::mutex m;
    std::condition_variable_any cv;
    started.set_value();
    std::unique_lock lock(m);
    cv.wait(lock, tok, [] { return false; });
    t.fail("已取消");
  });
  started.get_future().wait();
  EXPECT_EQ(f.reg.TdrCancelTask("task-2")["code"], 0);
  f.reg.waitIdle();
  ev = f.snapshots();
  // Running (its creation, and the progress when that got out before the cancel), then the
  // cancel's event, then the end.
  ASSERT_GE(ev.size(), 6u);
  for (size_t i = 3; i + 2 < ev.size(); ++i) EXPECT_EQ(ev[i]["status"], "running");
  const ojson& cancelled = ev[ev.size() - 2];
  const ojson& end = ev.back();
  EXPECT_EQ(cancelled["status"], "canceled");
  EXPECT_NE(cancelled["finished_at"], "");
  EXPECT_EQ(cancelled["error"], "");
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_EQ(end["progress"], 42);
  EXPECT_EQ(end["result"], "");
  EXPECT_EQ(f.reg.TdrListTasks()["tasks"][1]["status"], "failed");
}

TEST(Registry, NoEventsBeforeTheHandleButTheFinalOneAfter) {
  Fixture f;
  f.handleStored = false;
  std::promise<void> go;
  auto gate = go.get_future().share();
  f.reg.newTask("extract", "t", [gate](ZipTask& t, std::stop_token) {
    gate.wait();
    t.done("ok");
  });
  f.handleStored = true;
  go.set_value();
  f.reg.waitIdle();
  auto ev = f.snapshots();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["status"], "done");
  EXPECT_EQ(f.reg.TdrListTasks()["tasks"].size(), 1u);
}

// A job that ends while its creation snapshot is still on the way: the page must still see
// the final state last, or the view would show a finished job as running forever.
TEST(Registry, FinalSnapshotIsNeverOvertakenByTheCreationSnapshot) {
  auto shell = std::make_shared<test::RecordingShell>();
  std::promise<void> sawRunning;
  auto gate = sawRunning.get_future().share();
  std::atomic<bool> first{true};
  TaskRegistry reg([&](const ojson& s) {
    if (s["status"] == "running" && first.exchange(false)) {
      sawRunning.set_value();  // let the body finish while this event is still being sent
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    shell->emit("task:update", s);
  });
  reg.newTask("test", "t", [gate](ZipTask& t, std::stop_token) {
    gate.wait();
    t.done("ok");
  });
  reg.waitIdle();
  auto events = shell->all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["status"], "running");
  EXPECT_EQ(events[1].second["status"], "done");
}

TEST(Registry, ABodyThatThrowsFailsItsTask) {
  Fixture f;
  f.reg.newTask("test", "t", [](ZipTask&, std::stop_token) { throw std::runtime_error("boom"); });
  f.reg.waitIdle();
  EXPECT_EQ(f.reg.TdrListTasks()["tasks"][0]["error"], "boom");
}

TEST(Registry, ManyThreadsCreateListAndCancelAtOnce) {
  Fixture f;
  constexpr int kThreads = 6, kPerThread = 40;
  std::vector<std::thread> threads;
  std::atomic<int> cancelled{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kPerThread; ++j) {
        std::string id = f.reg.newTask("compress", "t", [](ZipTask& t, std::stop_token tok) {
          for (int p = 0; p < 50 && !tok.stop_requested(); ++p) t.setProgress(p);
          if (tok.stop_requested())
            t.fail("已取消");
          else
            t.done("ok");
        });
        if ((i + j) % 3 == 0 && f.reg.TdrCancelTask(id)["code"] == 0) ++cancelled;
        if ((i + j) % 3 == 1) {
          f.reg.TdrPauseTask(id);
          f.reg.TdrResumeTask(id);
        }
        ojson list = f.reg.TdrListTasks();
        EXPECT_GE(list["tasks"].size(), 1u);
      }
    });
  }
  for (auto& t : threads) t.join();
  f.reg.waitIdle();
  ojson list = f.reg.TdrListTasks()["tasks"];
  ASSERT_EQ(list.size(), size_t(kThreads * kPerThread));
  for (size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(list[k]["id"], "task-" + std::to_string(k + 1));  // creation order
    EXPECT_TRUE(list[k]["status"] == "done" || list[k]["status"] == "failed");
  }
  // Each task: its creation first and its end last, whatever came between (cancels, pauses,
  // resumes and throttled progress).
  std::map<std::string, std::vector<std::string>> statuses;
  for (const auto& s : f.snapshots()) statuses[s["id"]].push_back(s["status"]);
  ASSERT_EQ(statuses.size(), size_t(kThreads * kPerThread));
  for (const auto& [id, st] : statuses) {
    ASSERT_GE(st.size(), 2u) << id;
    EXPECT_TRUE(st.back() == "done" || st.back() == "failed") << id;
  }
}

// A body that registers one stand-in process group with its pause control and waits for its
// token, as the runner does with the archiver.
struct PausableBody {
  std::mutex m;  // guards signals
  std::vector<std::string> signals;
  std::promise<void> started;
  std::atomic<ZipTask*> task{nullptr};

  TaskBody body() {
    return [this](ZipTask& t, std::stop_token tok) {
      PauseTicket ticket(&t.pauseControl(), [this](bool stop) {
        std::scoped_lock lock(m);
        signals.push_back(stop ? "STOP" : "CONT");
      });
      task = &t;
      started.set_value();
      std::mutex wm;
      std::condition_variable_any cv;
      std::unique_lock lock(wm);
      cv.wait(lock, tok, [] { return false; });
      ticket.release();
      t.fail("已取消");
    };
  }
  std::vector<std::string> seen() {
    std::scoped_lock lock(m);
    return signals;
  }
};

TEST(Registry, PauseAndResume) {
  Fixture f;
  const ojson missing = ojson::parse(R"({"code":-1,"msg":"任务不存在"})");
  EXPECT_EQ(f.reg.TdrPauseTask("task-1"), missing);
  EXPECT_EQ(f.reg.TdrResumeTask("task-1"), missing);

  f.reg.newTask("test", "t", [](ZipTask& t, std::stop_token) { t.done("ok"); });
  f.reg.waitIdle();
  const ojson notRunning = ojson::parse(R"({"code":-1,"msg":"任务未在运行"})");
  EXPECT_EQ(f.reg.TdrPauseTask("task-1"), notRunning);
  EXPECT_EQ(f.reg.TdrResumeTask("task-1"), notRunning);
  EXPECT_EQ(f.snapshots().size(), 2u);  // nothing sent for the refusals

  PausableBody b;
  f.reg.newTask("compress", "t", b.body());
  b.started.get_future().wait();
  ZipTask& task = *b.task;
  task.setTotalBytes(1000);
  task.setProgress(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the change go out
  const size_t before = f.snapshots().size();
  EXPECT_EQ(f.reg.TdrPauseTask("task-2"), ojson::parse(R"({"code":0,"msg":"已暂停"})"));
  EXPECT_EQ(b.seen(), (std::vector<std::string>{"STOP"}));
  auto ev = f.snapshots();
  ASSERT_EQ(ev.size(), before + 1);  // one event on pause
  EXPECT_EQ(ev.back()["status"], "running");
  EXPECT_EQ(ev.back()["paused"], true);
  EXPECT_EQ(ev.back()["speed"], 0);
  EXPECT_EQ(ev.back()["eta"], -1);

  // A second pause changes nothing; changes while paused send nothing.
  EXPECT_EQ(f.reg.TdrPauseTask("task-2")["code"], 0);
  task.setProgress(20);
  task.setDetail("late output");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(f.snapshots().size(), before + 1);
  EXPECT_EQ(b.seen().size(), 1u);

  // A process group that starts while the job is paused is stopped at once.
  std::vector<bool> late;
  uint64_t lateTicket = task.pauseControl().enter([&](bool stop) { late.push_back(stop); });
  EXPECT_EQ(late, std::vector<bool>{true});

  EXPECT_EQ(f.reg.TdrResumeTask("task-2"), ojson::parse(R"({"code":0,"msg":"已继续"})"));
  EXPECT_EQ(b.seen(), (std::vector<std::string>{"STOP", "CONT"}));
  EXPECT_EQ(late, (std::vector<bool>{true, false}));
  task.pauseControl().leave(lateTicket);
  ev = f.snapshots();
  ASSERT_EQ(ev.size(), before + 2);  // one event on resume, with what changed meanwhile
  EXPECT_EQ(ev.back()["paused"], false);
  EXPECT_EQ(ev.back()["progress"], 20);
  EXPECT_EQ(ev.back()["detail"], "late output");
  EXPECT_EQ(f.reg.TdrResumeTask("task-2")["code"], 0);
  EXPECT_EQ(f.snapshots().size(), before + 2);

  // Cancel while paused: the kill comes from the token, then the group is continued.
  EXPECT_EQ(f.reg.TdrPauseTask("task-2")["code"], 0);
  EXPECT_EQ(f.reg.TdrCancelTask("task-2")["code"], 0);
  f.reg.waitIdle();
  EXPECT_EQ(b.seen(), (std::vector<std::string>{"STOP", "CONT", "STOP", "CONT"}));
  ojson end = f.reg.TdrListTasks()["tasks"][1];
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["paused"], false);
  EXPECT_EQ(f.reg.TdrResumeTask("task-2"), notRunning);
}

// A body that waits for its token and then takes a while to clean up, as a job that removes
// its temporary files after its archiver was killed.
TaskBody waitThenCleanUp(std::atomic<int>& cleanedUp) {
  return [&cleanedUp](ZipTask& t, std::stop_token tok) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, tok, [] { return false; });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++cleanedUp;
    t.fail("已取消");
  };
}

TEST(RegistryQuit, CancelsEveryRunningTaskAndWaitsUntilTheirBodiesHaveEnded) {
  Fixture f;
  std::atomic<int> cleanedUp{0};
  f.reg.newTask("test", "done", [](ZipTask& t, std::stop_token) { t.done("ok"); });
  f.reg.waitIdle();
  EXPECT_EQ(f.reg.runningCount(), 0);
  for (int i = 0; i < 3; ++i) f.reg.newTask("compress", "t", waitThenCleanUp(cleanedUp));
  EXPECT_EQ(f.reg.runningCount(), 3);

  EXPECT_EQ(f.reg.cancelAllAndWait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(cleanedUp.load(), 3) << "returned before the bodies had ended";
  EXPECT_EQ(f.reg.runningCount(), 0);
  ojson list = f.reg.TdrListTasks()["tasks"];
  EXPECT_EQ(list[0]["status"], "done");  // a finished task is left as it was
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(list[i]["status"], "failed");
    EXPECT_EQ(list[i]["error"], "已取消");
  }
  // The page hears of each cancel as it does from TdrCancelTask: running, canceled, failed.
  int canceledEvents = 0;
  for (const auto& s : f.snapshots()) canceledEvents += s["status"] == "canceled";
  EXPECT_EQ(canceledEvents, 3);
}

TEST(RegistryQuit, GivesUpAtTheDeadlineAndSaysHowManyStillRun) {
  Fixture f;
  std::promise<void> release;
  auto gate = release.get_future().share();
  // A body that doesn't listen to its token.
  f.reg.newTask("test", "deaf", [gate](ZipTask& t, std::stop_token) {
    gate.wait();
    t.done("ok");
  });
  std::atomic<int> cleanedUp{0};
  f.reg.newTask("test", "t", waitThenCleanUp(cleanedUp));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(f.reg.cancelAllAndWait(std::chrono::milliseconds(600)), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  EXPECT_EQ(cleanedUp.load(), 1);
  EXPECT_EQ(f.reg.runningCount(), 1);
  release.set_value();
  f.reg.waitIdle();
  EXPECT_EQ(f.reg.runningCount(), 0);
}

TEST(RegistryQuit, TasksAskedForWhileQuittingStartCancelled) {
  Fixture f;
  EXPECT_EQ(f.reg.cancelAllAndWait(std::chrono::milliseconds(0)), 0);
  std::atomic<bool> sawStop{false};
  f.reg.newTask("compress", "late", [&](ZipTask& t, std::stop_token tok) {
    sawStop = tok.stop_requested();
    t.fail("已取消");
  });
  f.reg.waitIdle();
  EXPECT_TRUE(sawStop.load());
  EXPECT_EQ(f.reg.TdrListTasks()["tasks"][0]["error"], "已取消");
}

// Tasks created on other threads while the quit runs are all cancelled and awaited: none is
// left running when it returns 0.
TEST(RegistryQuit, RacesWithNewTasksLeaveNothingRunning) {
  Fixture f;
  std::atomic<int> cleanedUp{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> creators;
  for (int i = 0; i < 4; ++i) {
    creators.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int j = 0; j < 20; ++j) f.reg.newTask("test", "t", waitThenCleanUp(cleanedUp));
    });
  }
  go = true;
  int left = f.reg.cancelAllAndWait(std::chrono::seconds(30));
  for (auto& t : creators) t.join();
  // Whatever was created after the wait ended started cancelled and ends by itself.
  f.reg.waitIdle();
  EXPECT_EQ(left, 0);
  EXPECT_EQ(cleanedUp.load(), 80);
  const ojson list = f.reg.TdrListTasks()["tasks"];
  EXPECT_EQ(list.size(), 80u);
  for (const auto& t : list) EXPECT_EQ(t["status"], "failed");
}

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

TEST(Registry, WorkerThatCannotStartEndsTheTaskFailedAndNobodyWaitsForIt) {
  auto shell = std::make_shared<test::RecordingShell>();
  bool refuse = true;
  TaskRegistry reg([&](const ojson& s) { shell->emit("task:update", s); },
                   [&](std::function<void()> worker) {
                     if (refuse)
                       throw std::system_error(
                           std::make_error_code(std::errc::resource_unavailable_try_again),
                           "thread");
                     std::thread(std::move(worker)).detach();
                   });
  std::atomic<bool> ran{false};
  const std::string id = reg.newTask("compress", "压缩: a.7z", [&](ZipTask& t, std::stop_token) {
    ran = true;
    t.done("ok");
  });
  reg.waitIdle();  // returns: no worker is counted as running
  EXPECT_FALSE(ran);
  ojson t = reg.TdrListTasks()["tasks"][0];
  EXPECT_EQ(t["id"], id);
  EXPECT_EQ(t["status"], "failed");
  EXPECT_TRUE(t["error"].get<std::string>().starts_with("无法启动任务: ")) << toJsonText(t);
  EXPECT_FALSE(t["finished_at"].get<std::string>().empty());
  auto events = shell->all();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["status"], "failed");
  // A cancel afterwards changes nothing, and the next task starts normally.
  EXPECT_EQ(reg.TdrCancelTask(id)["code"], 0);
  EXPECT_EQ(reg.TdrListTasks()["tasks"][0]["status"], "failed");
  refuse = false;
  reg.newTask("test", "t", [&](ZipTask& task, std::stop_token) { task.done("ok"); });
  reg.waitIdle();
  EXPECT_EQ(reg.TdrListTasks()["tasks"][1]["status"], "done");
}

}  // namespace
}  // namespace tdr
