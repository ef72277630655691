#pragma once
// Background jobs: one record per job for the whole run, their states, progress and
// cancellation, and the task:update announcements.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "tasks/pause.h"
#include "tasks/rate.h"

namespace tdr {

// Local wall-clock time as 2026-01-31 08:05:09.
std::string localTimeText();

class TaskRegistry;

class ZipTask {
 public:
  // Setters for job bodies and their progress callbacks. None of them emits on the caller's
  // thread: a change of progress or detail of a running task asks the registry for an event,
  // which it sends at most four times a second per task, the latest state always last.
  void setProgress(int64_t p);  // only ever rises
  void setDetail(std::string text);
  // The job's size in bytes, as the archiver announces it; speed and time left stay unknown
  // without it.
  void setTotalBytes(int64_t bytes);
  // The file or folder the job writes, for the page's 打开文件夹 (empty: none).
  void setOutput(std::string path);
  void done(std::string text);  // progress 100
  void fail(std::string text);  // progress kept
  std::string detail() const;
  std::string status() const;
  int64_t progress() const;
  // The job's total bytes as last set (0 while unknown).
  int64_t totalBytes() const;
  bool paused() const;
  // The ten keys id … finished_at, then speed (bytes per second, 0 unknown), eta (seconds,
  // -1 unknown), paused, bytes_done and bytes_total (0 while the total is unknown), and output.
  ojson snapshot() const;

  // Where the processes the job starts register, so that pause and resume reach them.
  PauseControl& pauseControl() { return pause_; }

 private:
  friend class TaskRegistry;
  using Clock = RateMeter::Clock;
  // Marks a change for the next throttled event; answers when that event is due, or nothing
  // when none needs asking for. Called with mu held.
  std::optional<Clock::time_point> changedLocked(Clock::time_point now);
  void askForEvent(Clock::time_point due);
  ojson snapshotLocked(Clock::time_point now) const;

  mutable std::mutex mu;  // guards every field below, the trigger included
  std::string ID, Kind, Title, Status;
  int64_t Progress = 0;
  std::string Detail, Result, Error, StartedAt, FinishedAt, Output;
  std::stop_source cancel;
  RateMeter rate;
  bool Paused = false;
  TaskRegistry* owner = nullptr;  // set once at creation; none for a task of its own
  bool dirty = false;             // state changed since the last event
  bool queued = false;            // a throttled event is asked for and not yet handled
  Clock::time_point lastEvent{};  // when the last event's snapshot was taken
  // Orders this task's announcements: a snapshot is taken and sent under it, so the page gets
  // the task's states in the order they were taken (a job that ends at once can't have its
  // creation snapshot overtake its final one). Taken before mu, never while holding it.
  std::mutex emitMu;
  // Orders pause, resume and cancel of this task against each other, so the processes end up
  // in the state the last request asked for. Taken before mu.
  std::mutex controlMu;

  PauseControl pause_;  // has its own lock
};

using TaskBody = std::function<void(ZipTask&, std::stop_token)>;

class TaskRegistry {
 public:
  // emit receives each snapshot to announce; it decides whether anybody is listening yet.
  using Emitter = std::function<void(const ojson& snapshot)>;
  // Runs a worker on a thread of its own, or throws std::system_error when it can't start one.
  using WorkerStarter = std::function<void(std::function<void()> worker)>;
  // Without a starter, each worker gets a detached std::thread.
  explicit TaskRegistry(Emitter emit, WorkerStarter start = {});
  // Waits for running bodies; the program itself ends without destroying the registry.
  ~TaskRegistry();
  TaskRegistry(const TaskRegistry&) = delete;
  TaskRegistry& operator=(const TaskRegistry&) = delete;

  // Registers the job, starts its body on a worker thread of its own and returns its id. When
  // no thread can be started the task ends "failed" at once, saying so.
  std::string newTask(std::string kind, std::string title, TaskBody body);
  void emitTask(ZipTask& task);

  ojson TdrListTasks() const;
  ojson TdrCancelTask(const std::string& id);
  ojson TdrPauseTask(const std::string& id);
  ojson TdrResumeTask(const std::string& id);

  // Least time between two events of one task caused by progress or detail.
  static constexpr std::chrono::milliseconds kEventGap{250};

  // Blocks until no body is running (tests and orderly shutdown).
  void waitIdle();

  // Bodies that haven't ended yet (a cancelled task counts until its body has returned).
  int runningCount() const;
  // For quitting: cancels every running task as TdrCancelTask does, makes every task created
  // from now on start cancelled, and waits up to `deadline` for the bodies to end. Returns how
  // many were still running when it gave up (0: all ended).
  int cancelAllAndWait(std::chrono::milliseconds deadline);

 private:
  Emitter emit_;
  WorkerStarter start_;
  mutable std::mutex mu;  // guards taskSeq, tasks and order; taken before any task's lock
  int64_t taskSeq = 0;
  std::unordered_map<std::string, std::shared_ptr<ZipTask>> tasks;
  std::vector<std::shared_ptr<ZipTask>> order;  // creation order, for a stable list

  friend class ZipTask;
  std::shared_ptr<ZipTask> find(const std::string& id) const;
  // Sends the task's latest state if it is running, not paused and changed since its last
  // event; under the task's ordering lock like every other event.
  void emitIfChanged(ZipTask& task);
  void schedule(ZipTask* task, ZipTask::Clock::time_point due);
  void timerLoop(std::stop_token stop);

  mutable std::mutex workersMu;  // guards workers
  std::condition_variable workersCv;
  int workers = 0;
  std::atomic<bool> quitting{false};  // set once by cancelAllAndWait, never cleared

  void cancel(ZipTask& task);

  std::mutex timerMu;  // guards due
  std::condition_variable_any timerCv;
  // Throttled events asked for, by when they are due. Tasks are never removed from the table,
  // so the pointers stay valid for the registry's life.
  std::multimap<ZipTask::Clock::time_point, ZipTask*> due;
  std::jthread timer;  // last: stopped and joined first
};

}  // namespace tdr
