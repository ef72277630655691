/*
 * Frames a call's output as HTTP chunks in one locked buffer: push fills it, take empties it, and
 * written or abandon wakes a push waiting for room.
 */
#include "shell/web/streamed_answer.h"

#include <algorithm>
#include <cstdio>

namespace tdr::web {

bool StreamedAnswer::push(std::string_view data, bool last) {
  char size[24];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::unique_lock lock(mu_);
  // Checked before adding, so one chunk may overshoot kCap.
  cv_.wait(lock, [&] { return gone_ || held_ < kCap; });
  if (gone_) return false;
  const std::size_t before = queued_.size();
  // A zero-size chunk would end the body early; "hello" adds 10 bytes, "5\r\nhello\r\n".
  if (!data.empty()) queued_.append(size, static_cast<size_t>(n)).append(data).append("\r\n");
  if (last) {
    queued_ += "0\r\n\r\n";
    done_ = true;
  }
  held_ += queued_.size() - before;
  return true;
}

void StreamedAnswer::head(std::string_view text) {
  std::scoped_lock lock(mu_);
  queued_.insert(0, text);
  held_ += text.size();
}

std::pair<std::string, bool> StreamedAnswer::take() {
  std::scoped_lock lock(mu_);
  // held_ keeps counting these bytes until written() reports them.
  std::string out = std::move(queued_);
  queued_.clear();
  return {std::move(out), done_};
}

void StreamedAnswer::written(std::size_t n) {
  std::scoped_lock lock(mu_);
  held_ -= std::min(held_, n);
  cv_.notify_all();
}

void StreamedAnswer::abandon() {
  {
    std::scoped_lock lock(mu_);
    gone_ = true;
    queued_ = std::string();
    cv_.notify_all();
  }
  // Outside the lock: stop callbacks run on this thread and could need mu_.
  stop_.request_stop();
}

}  // namespace tdr::web
