#include "tasks/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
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

TEST(Registry, IdsCountUpAcrossKindsAndSnapshotHasTenKeys) {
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
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "status", "progress", "detail",
                                            "result", "error", "started_at", "finished_at"}));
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

TEST(Registry, ProgressAloneSendsNoEvent) {
  Fixture f;
  std::promise<void> go;
  auto gate = go.get_future().share();
  f.reg.newTask("compress", "t", [gate](ZipTask& t, std::stop_token) {
    t.setProgress(10);
    t.setDetail("x");
    gate.wait();
    t.done("ok");
  });
  go.set_value();
  f.reg.waitIdle();
  auto events = f.snapshots();
  ASSERT_EQ(events.size(), 2u);  // creation and end only
  EXPECT_EQ(events[1]["status"], "done");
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
  ASSERT_EQ(ev.size(), 6u);
  EXPECT_EQ(ev[3]["status"], "running");
  EXPECT_EQ(ev[4]["status"], "canceled");
  EXPECT_NE(ev[4]["finished_at"], "");
  EXPECT_EQ(ev[4]["error"], "");
  EXPECT_EQ(ev[5]["status"], "failed");
  EXPECT_EQ(ev[5]["error"], "已取消");
  EXPECT_EQ(ev[5]["progress"], 42);
  EXPECT_EQ(ev[5]["result"], "");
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
  // Two events per task plus one per cancel.
  EXPECT_EQ(f.snapshots().size(), size_t(2 * kThreads * kPerThread + cancelled.load()));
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
