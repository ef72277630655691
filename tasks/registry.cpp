#include "tasks/registry.h"

#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

namespace tdr {

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void ZipTask::setProgress(int64_t p) {
  std::scoped_lock lock(mu);
  if (p > Progress) Progress = p;
}

void ZipTask::setDetail(std::string text) {
  std::scoped_lock lock(mu);
  Detail = std::move(text);
}

void ZipTask::done(std::string text) {
  std::string now = localTimeText();
  std::scoped_lock lock(mu);
  Status = "done";
  Progress = 100;
  Result = std::move(text);
  FinishedAt = std::move(now);
}

void ZipTask::fail(std::string text) {
  std::string now = localTimeText();
  std::scoped_lock lock(mu);
  Status = "failed";
  Error = std::move(text);
  FinishedAt = std::move(now);
}

std::string ZipTask::detail() const {
  std::scoped_lock lock(mu);
  return Detail;
}

std::string ZipTask::status() const {
  std::scoped_lock lock(mu);
  return Status;
}

int64_t ZipTask::progress() const {
  std::scoped_lock lock(mu);
  return Progress;
}

ojson ZipTask::snapshot() const {
  std::scoped_lock lock(mu);
  ojson o = ojson::object();
  o["id"] = ID;
  o["kind"] = Kind;
  o["title"] = Title;
  o["status"] = Status;
  o["progress"] = Progress;
  o["detail"] = Detail;
  o["result"] = Result;
  o["error"] = Error;
  o["started_at"] = StartedAt;
  o["finished_at"] = FinishedAt;
  return o;
}

TaskRegistry::TaskRegistry(Emitter emit, WorkerStarter start)
    : emit_(std::move(emit)), start_(std::move(start)) {
  if (!start_)
    start_ = [](std::function<void()> worker) { std::thread(std::move(worker)).detach(); };
}

TaskRegistry::~TaskRegistry() { waitIdle(); }

void TaskRegistry::waitIdle() {
  std::unique_lock lock(workersMu);
  workersCv.wait(lock, [&] { return workers == 0; });
}

std::string TaskRegistry::newTask(std::string kind, std::string title, TaskBody body) {
  auto task = std::make_shared<ZipTask>();
  std::string id;
  // Counted before the task is in the table, so a quit that doesn't find it still waits for it.
  {
    std::scoped_lock lock(workersMu);
    ++workers;
  }
  {
    std::scoped_lock lock(mu);
    ++taskSeq;
    id = "task-" + std::to_string(taskSeq);
    // Nobody else can see the record yet, but its fields are still only touched under its lock.
    std::scoped_lock tlock(task->mu);
    task->ID = id;
    task->Kind = std::move(kind);
    task->Title = std::move(title);
    task->Status = "running";
    task->StartedAt = localTimeText();
    tasks.emplace(id, task);
    order.push_back(task);
  }
  std::stop_token token;
  {
    std::scoped_lock tlock(task->mu);
    token = task->cancel.get_token();
  }
  // A job asked for while the program quits starts cancelled: its body ends at once, and the
  // quit doesn't miss it.
  if (quitting) cancel(*task);
  // The worker's end: its final snapshot, the trigger fired, and the count of running bodies.
  auto finish = [this, task] {
    emitTask(*task);
    {
      std::scoped_lock tlock(task->mu);
      task->cancel.request_stop();
    }
    std::scoped_lock lock(workersMu);
    if (--workers == 0) workersCv.notify_all();
  };
  try {
    start_([task, token, finish, body = std::move(body)]() mutable {
      try {
        body(*task, token);
      } catch (const std::exception& e) {
        task->fail(e.what());
      } catch (...) {
        task->fail("unknown error");
      }
      body = nullptr;  // let whatever the body holds go before we report idle
      finish();
    });
  } catch (const std::exception& e) {
    // No worker runs the body: the task ends here, and nobody waits for it.
    task->fail(std::string("无法启动任务: ") + e.what());
    finish();
    return id;
  }
  emitTask(*task);
  return id;
}

void TaskRegistry::emitTask(ZipTask& task) {
  std::scoped_lock order(task.emitMu);
  ojson snap = task.snapshot();
  if (emit_) emit_(snap);
}

ojson TaskRegistry::TdrListTasks() const {
  ojson list = ojson::array();
  {
    std::scoped_lock lock(mu);
    for (const auto& t : order) list.push_back(t->snapshot());
  }
  ojson out = ojson::object();
  out["code"] = 0;
  out["tasks"] = std::move(list);
  return out;
}

ojson TaskRegistry::TdrCancelTask(const std::string& id) {
  std::shared_ptr<ZipTask> task;
  {
    std::scoped_lock lock(mu);
    auto it = tasks.find(id);
    if (it != tasks.end()) task = it->second;
  }
  ojson out = ojson::object();
  if (!task) {
    out["code"] = -1;
    out["msg"] = "任务不存在";
    return out;
  }
  cancel(*task);
  emitTask(*task);
  out["code"] = 0;
  out["msg"] = "已发送取消";
  return out;
}

void TaskRegistry::cancel(ZipTask& task) {
  std::string now = localTimeText();
  std::scoped_lock tlock(task.mu);
  task.cancel.request_stop();
  if (task.Status == "running") {
    task.Status = "canceled";
    task.FinishedAt = std::move(now);
  }
}

int TaskRegistry::runningCount() const {
  std::scoped_lock lock(workersMu);
  return workers;
}

int TaskRegistry::cancelAllAndWait(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  // Set before the table is read: a task registered after this read sees the flag.
  quitting = true;
  std::vector<std::shared_ptr<ZipTask>> running;
  {
    std::scoped_lock lock(mu);
    for (const auto& t : order) {
      if (t->status() == "running") running.push_back(t);
    }
  }
  for (const auto& t : running) {
    cancel(*t);
    emitTask(*t);
  }
  std::unique_lock lock(workersMu);
  workersCv.wait_until(lock, until, [&] { return workers == 0; });
  return workers;
}

}  // namespace tdr
