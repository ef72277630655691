/*
 * One mutex covers both the paused flag and the signalling, so a group that joins mid-pause is
 * stopped too.
 */
#include "tasks/pause.h"

namespace tdr {

uint64_t PauseControl::enter(Signal signal) {
  std::scoped_lock lock(mu_);
  const uint64_t ticket = next_++;
  if (paused_) signal(true);
  groups_.emplace(ticket, std::move(signal));
  return ticket;
}

void PauseControl::leave(uint64_t ticket) {
  // Waits out a pause or resume still signalling, so the group's signal can't run after this
  // returns.
  std::scoped_lock lock(mu_);
  groups_.erase(ticket);
}

bool PauseControl::pause() {
  std::scoped_lock lock(mu_);
  if (paused_) return false;
  paused_ = true;
  for (auto& [ticket, signal] : groups_) signal(true);
  return true;
}

bool PauseControl::resume() {
  std::scoped_lock lock(mu_);
  // Cancelling a task resumes unconditionally; groups that were never paused get no signal.
  if (!paused_) return false;
  paused_ = false;
  for (auto& [ticket, signal] : groups_) signal(false);
  return true;
}

bool PauseControl::paused() const {
  std::scoped_lock lock(mu_);
  return paused_;
}

}  // namespace tdr
