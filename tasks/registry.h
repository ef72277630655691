#pragma once
// Background jobs: one record per job for the whole run, their states, progress and
// cancellation, and the task:update announcements.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace tdr {

// Local wall-clock time as 2026-01-31 08:05:09.
std::string localTimeText();

class ZipTask {
 public:
  // Setters for job bodies and their progress callbacks; none of them emits an event.
  void setProgress(int64_t p);  // only ever rises
  void setDetail(std::string text);
  void done(std::string text);  // progress 100
  void fail(std::string text);  // progress kept
  std::string detail() const;
  std::string status() const;
  int64_t progress() const;
  ojson snapshot() const;

 private:
  friend class TaskRegistry;
  mutable std::mutex mu;  // guards every field below, the trigger included
  std::string ID, Kind, Title, Status;
  int64_t Progress = 0;
  std::string Detail, Result, Error, StartedAt, FinishedAt;
  std::stop_source cancel;
  // Orders this task's announcements: a snapshot is taken and sent under it, so the page gets
  // the task's states in the order they were taken (a job that ends at once can't have its
  // creation snapshot overtake its final one). Taken before mu, never while holding it.
  std::mutex emitMu;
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

  mutable std::mutex workersMu;  // guards workers
  std::condition_variable workersCv;
  int workers = 0;
  std::atomic<bool> quitting{false};  // set once by cancelAllAndWait, never cleared

  void cancel(ZipTask& task);
};

}  // namespace tdr
