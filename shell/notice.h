#pragma once
// Notices of finished jobs for a person who is looking elsewhere: which task:update events end
// in one, and where they go.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tdr {

// Where notices go: the desktop's notification service in the window, a recording in tests.
class NoticeSink {
 public:
  virtual ~NoticeSink() = default;
  virtual void show(const std::string& title, const std::string& body) = 0;
};

// Seconds from a snapshot's started_at to its finished_at ("2026-01-31 08:05:09", local time);
// -1 when either can't be read.
int64_t runSeconds(std::string_view startedAt, std::string_view finishedAt);

// Watches the events on the window's thread: a job that ran at least kMinSeconds and ends
// (done or failed) while the window hasn't the focus gets one notice, titled with the task's
// title, saying its result or error.
class DoneNotices {
 public:
  static constexpr int64_t kMinSeconds = 10;
  explicit DoneNotices(std::shared_ptr<NoticeSink> sink) : sink_(std::move(sink)) {}
  void onEvent(const std::string& name, const ojson& value, bool focused);

 private:
  std::shared_ptr<NoticeSink> sink_;
  std::set<std::string> told_;  // one notice per task, however often its end is sent
};

}  // namespace tdr
