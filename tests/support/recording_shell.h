#pragma once
// A shell handle that records every event it is asked to send.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell_handle.h"

namespace tdr::test {

class RecordingShell : public ShellHandle {
 public:
  void emit(const std::string& event, const ojson& value) override {
    std::scoped_lock lock(mu);
    events.emplace_back(event, value);
  }
  std::vector<std::pair<std::string, ojson>> all() const {
    std::scoped_lock lock(mu);
    return events;
  }

 private:
  mutable std::mutex mu;
  std::vector<std::pair<std::string, ojson>> events;
};

}  // namespace tdr::test
