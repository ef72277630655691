#pragma once
// Pausing a job: every process group the job has started registers here while it lives, and a
// pause stops all of them, a resume continues them. Knows nothing of how a group is signalled:
// the runner that started it hands in the signal.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tdr {

class PauseControl {
 public:
  // Stops (true) or continues (false) one registered group. Called under this object's lock;
  // it must not call back into it.
  using Signal = std::function<void(bool stop)>;

  // A started group joins; when the job is paused it is stopped at once. Returns the ticket
  // that takes it out again.
  uint64_t enter(Signal signal);
  // The group is gone (reaped) or about to be: it is never signalled again.
  void leave(uint64_t ticket);

  // Stops every registered group; false when already paused.
  bool pause();
  // Continues every registered group; false when not paused.
  bool resume();
  bool paused() const;

 private:
  mutable std::mutex mu_;  // guards groups_, next_ and paused_, and orders every signal
  std::map<uint64_t, Signal> groups_;
  uint64_t next_ = 1;
  bool paused_ = false;
};

// Registers a group for as long as it lives in a scope; no-op without a control.
class PauseTicket {
 public:
  PauseTicket(PauseControl* control, PauseControl::Signal signal)
      : control_(control), ticket_(control ? control->enter(std::move(signal)) : 0) {}
  ~PauseTicket() { release(); }
  PauseTicket(const PauseTicket&) = delete;
  PauseTicket& operator=(const PauseTicket&) = delete;
  void release() {
    if (control_) control_->leave(ticket_);
    control_ = nullptr;
  }

 private:
  PauseControl* control_;
  uint64_t ticket_;
};

}  // namespace tdr
