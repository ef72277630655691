#pragma once
// What the staging folder's moves wait on, on every platform.
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "engine/run/staging.h"
#include "tasks/pause.h"

namespace tdr {

// Holds the moves while the job is paused, and lets them go at once on a cancel.
class MoveGate {
 public:
  explicit MoveGate(const MoveLimits& limits)
      : token_(limits.token), ticket_(limits.pause, [this](bool stop) { set(stop); }) {}

  // Waits while paused; false once cancelled.
  bool pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, token_, [this] { return !stopped_; });
    return !token_.stop_requested();
  }

 private:
  void set(bool stop) {
    {
      std::scoped_lock lock(mu_);
      stopped_ = stop;
    }
    cv_.notify_all();
  }

  std::mutex mu_;  // guards stopped_
  std::condition_variable_any cv_;
  bool stopped_ = false;
  std::stop_token token_;
  PauseTicket ticket_;  // last: its signal may come at once
};

}  // namespace tdr
