#pragma once
// Speed and time left of a job from its byte counts over time, with paused time left out.
#include <chrono>
#include <cstdint>
#include <deque>

namespace tdr {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The speed is taken over about this much running time, so one slow or fast moment doesn't
  // make the numbers jump.
  static constexpr std::chrono::milliseconds kWindow{5000};
  // Below this much running time since the first count the speed is still unknown.
  static constexpr std::chrono::milliseconds kMinSpan{1000};

  // Total bytes of the job; 0 (or never set) leaves speed and time left unknown.
  void setTotal(int64_t bytes, Clock::time_point now);
  // The bytes done so far, at now.
  void count(int64_t done, Clock::time_point now);
  void pause(Clock::time_point now);
  void resume(Clock::time_point now);

  // Bytes per second over the window; 0 while unknown, paused, or when nothing moved.
  int64_t speed(Clock::time_point now) const;
  // Whole seconds left (rounded up); -1 while unknown.
  int64_t eta(Clock::time_point now) const;
  bool paused() const { return paused_; }
  int64_t total() const { return total_; }
  int64_t done() const { return done_; }

 private:
  // Running time: time since the epoch of the clock less the time spent paused.
  Clock::duration active(Clock::time_point now) const;

  struct Sample {
    Clock::duration at;  // running time
    int64_t done;
  };
  int64_t total_ = 0;
  int64_t done_ = 0;
  bool paused_ = false;
  Clock::time_point pausedSince_{};
  Clock::duration pausedFor_{};
  std::deque<Sample> samples_;  // oldest first; one sample older than the window is kept
};

}  // namespace tdr
