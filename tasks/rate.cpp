#include "tasks/rate.h"

namespace tdr {

RateMeter::Clock::duration RateMeter::active(Clock::time_point now) const {
  Clock::time_point until = paused_ ? pausedSince_ : now;
  return until.time_since_epoch() - pausedFor_;
}

void RateMeter::setTotal(int64_t bytes, Clock::time_point now) {
  if (bytes <= 0 || bytes == total_) return;
  total_ = bytes;
  samples_.clear();
  samples_.push_back({active(now), done_});
}

void RateMeter::count(int64_t done, Clock::time_point now) {
  if (done < done_) return;
  done_ = done;
  if (total_ <= 0 || paused_) return;
  const Clock::duration at = active(now);
  samples_.push_back({at, done});
  // Drop what is older than the window, but keep the newest of those as the window's start.
  while (samples_.size() > 2 && samples_[1].at <= at - kWindow) samples_.pop_front();
}

void RateMeter::pause(Clock::time_point now) {
  if (paused_) return;
  paused_ = true;
  pausedSince_ = now;
}

void RateMeter::resume(Clock::time_point now) {
  if (!paused_) return;
  paused_ = false;
  pausedFor_ += now - pausedSince_;
}

int64_t RateMeter::speed(Clock::time_point now) const {
  if (paused_ || total_ <= 0 || samples_.empty()) return 0;
  const Clock::duration at = active(now);
  // The window starts at the newest sample that is at least a window old, or the oldest one.
  const Sample* first = &samples_.front();
  for (const Sample& s : samples_) {
    if (s.at <= at - kWindow) first = &s;
  }
  const Clock::duration span = at - first->at;
  if (span < kMinSpan) return 0;
  const int64_t moved = done_ - first->done;
  if (moved <= 0) return 0;
  const double secs = std::chrono::duration<double>(span).count();
  return static_cast<int64_t>(static_cast<double>(moved) / secs);
}

int64_t RateMeter::eta(Clock::time_point now) const {
  if (total_ <= 0) return -1;
  if (done_ >= total_) return 0;
  const int64_t bps = speed(now);
  if (bps <= 0) return -1;
  return (total_ - done_ + bps - 1) / bps;
}

}  // namespace tdr
