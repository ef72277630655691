#include "tasks/registry.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "tasks/worker_thread.h"

namespace tdr {

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

namespace {

// The bytes done at a percentage of the total (without overflow for any size).
int64_t bytesAt(int64_t total, int64_t percent) {
  percent = std::clamp<int64_t>(percent, 0, 100);
  return total / 100 * percent + total % 100 * percent / 100;
}

}  // namespace

std::optional<ZipTask::Clock::time_point> ZipTask::changedLocked(Clock::time_point now) {
  if (!owner || Status != "running") return std::nullopt;
  dirty = true;
  // A paused task sends nothing until it is resumed; the resume event carries the change.
  if (Paused || queued) return std::nullopt;
  queued = true;
  return std::max(now, lastEvent + TaskRegistry::kEventGap);
}

void ZipTask::askForEvent(Clock::time_point due) { owner->schedule(this, due); }

void ZipTask::setProgress(int64_t p) {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> ask;
  {
    std::scoped_lock lock(mu);
    if (p <= Progress) return;
    Progress = p;
    rate.count(bytesAt(rate.total(), p), now);
    ask = changedLocked(now);
  }
  if (ask) askForEvent(*ask);
}

void ZipTask::setDetail(std::string text) {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> ask;
  {
    std::scoped_lock lock(mu);
    if (text == Detail) return;
    Detail = std::move(text);
    ask = changedLocked(now);
  }
  if (ask) askForEvent(*ask);
}

void ZipTask::setTotalBytes(int64_t bytes) {
  const Clock::time_point now = Clock::now();
  std::scoped_lock lock(mu);
  rate.setTotal(bytes, now);
  // Percentages that came before the total count from here on.
  rate.count(bytesAt(rate.total(), Progress), now);
}

int64_t ZipTask::totalBytes() const {
  std::scoped_lock lock(mu);
  return rate.total();
}

void ZipTask::setOutput(std::string path) {
  std::scoped_lock lock(mu);
  Output = std::move(path);
}

void ZipTask::done(std::string text) {
  std::string now = localTimeText();
  std::scoped_lock lock(mu);
  Status = "done";
  Progress = 100;
  rate.count(rate.total(), Clock::now());
  Result = std::move(text);
  FinishedAt = std::move(now);
  Paused = false;
}

void ZipTask::fail(std::string text) {
  std::string now = localTimeText();
  std::scoped_lock lock(mu);
  Status = "failed";
  Error = std::move(text);
  FinishedAt = std::move(now);
  Paused = false;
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

bool ZipTask::paused() const {
  std::scoped_lock lock(mu);
  return Paused;
}

ojson ZipTask::snapshotLocked(Clock::time_point now) const {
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
  const bool moving = Status == "running" && !Paused;
  o["speed"] = moving ? rate.speed(now) : int64_t{0};
  o["eta"] = moving ? rate.eta(now) : int64_t{-1};
  o["paused"] = Status == "running" && Paused;
  o["bytes_done"] = rate.total() > 0 ? rate.done() : int64_t{0};
  o["bytes_total"] = rate.total();
  o["output"] = Output;
  return o;
}

ojson ZipTask::snapshot() const {
  const Clock::time_point now = Clock::now();
  std::scoped_lock lock(mu);
  return snapshotLocked(now);
}

TaskRegistry::TaskRegistry(Emitter emit, WorkerStarter start)
    : emit_(std::move(emit)), start_(std::move(start)) {
  if (!start_) start_ = startWorkerThread;
  timer = std::jthread([this](std::stop_token stop) { timerLoop(stop); });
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
    task->owner = this;
    // Counts as the last event until the creation event goes out, so that a change the body
    // makes before then waits its turn behind it.
    task->lastEvent = ZipTask::Clock::now();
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
  ojson snap;
  {
    const ZipTask::Clock::time_point now = ZipTask::Clock::now();
    std::scoped_lock lock(task.mu);
    snap = task.snapshotLocked(now);
    task.dirty = false;
    task.lastEvent = now;
  }
  if (emit_) emit_(snap);
}

void TaskRegistry::emitIfChanged(ZipTask& task) {
  std::optional<ZipTask::Clock::time_point> again;
  {
    std::scoped_lock order(task.emitMu);
    ojson snap;
    {
      const ZipTask::Clock::time_point now = ZipTask::Clock::now();
      std::scoped_lock lock(task.mu);
      task.queued = false;
      if (task.Status != "running" || task.Paused || !task.dirty) return;
      if (now < task.lastEvent + kEventGap) {
        // Another event (pause, resume, cancel) went out since this one was asked for.
        task.queued = true;
        again = task.lastEvent + kEventGap;
      } else {
        snap = task.snapshotLocked(now);
        task.dirty = false;
        task.lastEvent = now;
      }
    }
    if (!again && emit_) emit_(snap);
  }
  if (again) schedule(&task, *again);
}

void TaskRegistry::schedule(ZipTask* task, ZipTask::Clock::time_point when) {
  {
    std::scoped_lock lock(timerMu);
    due.emplace(when, task);
  }
  timerCv.notify_one();
}

void TaskRegistry::timerLoop(std::stop_token stop) {
  std::unique_lock lock(timerMu);
  while (!stop.stop_requested()) {
    if (due.empty()) {
      timerCv.wait(lock, stop, [&] { return !due.empty(); });
      continue;
    }
    const ZipTask::Clock::time_point first = due.begin()->first;
    if (ZipTask::Clock::now() < first) {
      timerCv.wait_until(lock, stop, first, [&] { return due.begin()->first < first; });
      continue;
    }
    std::vector<ZipTask*> ready;
    const ZipTask::Clock::time_point now = ZipTask::Clock::now();
    while (!due.empty() && due.begin()->first <= now) {
      ready.push_back(due.begin()->second);
      due.erase(due.begin());
    }
    lock.unlock();
    for (ZipTask* t : ready) emitIfChanged(*t);
    lock.lock();
  }
}

std::shared_ptr<ZipTask> TaskRegistry::find(const std::string& id) const {
  std::scoped_lock lock(mu);
  auto it = tasks.find(id);
  return it == tasks.end() ? nullptr : it->second;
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

namespace {

ojson answer(int code, const char* msg) {
  ojson out = ojson::object();
  out["code"] = code;
  out["msg"] = msg;
  return out;
}

}  // namespace

ojson TaskRegistry::TdrCancelTask(const std::string& id) {
  std::shared_ptr<ZipTask> task = find(id);
  if (!task) return answer(-1, "任务不存在");
  cancel(*task);
  emitTask(*task);
  return answer(0, "已发送取消");
}

ojson TaskRegistry::TdrPauseTask(const std::string& id) {
  std::shared_ptr<ZipTask> task = find(id);
  if (!task) return answer(-1, "任务不存在");
  bool changed = false;
  {
    std::scoped_lock control(task->controlMu);
    {
      std::scoped_lock tlock(task->mu);
      if (task->Status != "running") return answer(-1, "任务未在运行");
      changed = !task->Paused;
      task->Paused = true;
      task->rate.pause(ZipTask::Clock::now());
    }
    if (changed) task->pause_.pause();
  }
  if (changed) emitTask(*task);
  return answer(0, "已暂停");
}

ojson TaskRegistry::TdrResumeTask(const std::string& id) {
  std::shared_ptr<ZipTask> task = find(id);
  if (!task) return answer(-1, "任务不存在");
  bool changed = false;
  {
    std::scoped_lock control(task->controlMu);
    {
      std::scoped_lock tlock(task->mu);
      if (task->Status != "running") return answer(-1, "任务未在运行");
      changed = task->Paused;
      task->Paused = false;
      task->rate.resume(ZipTask::Clock::now());
    }
    if (changed) task->pause_.resume();
  }
  if (changed) emitTask(*task);
  return answer(0, "已继续");
}

void TaskRegistry::cancel(ZipTask& task) {
  std::scoped_lock control(task.controlMu);
  {
    std::string now = localTimeText();
    std::scoped_lock tlock(task.mu);
    // The runner kills the job's processes from the trigger, stopped ones included.
    task.cancel.request_stop();
    if (task.Status == "running") {
      task.Status = "canceled";
      task.FinishedAt = std::move(now);
    }
    task.Paused = false;
  }
  // Then continues whatever is still registered, so that nothing of the job stays stopped.
  task.pause_.resume();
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
