/*
 * Tells whether a process exists by sending it signal 0, which delivers nothing.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/process_id.h"

namespace tdr {

unsigned long ownProcessId() { return static_cast<unsigned long>(::getpid()); }

bool processEnded(unsigned long pid) {
  // To kill, 0 and negative ids mean process groups, and a pid too large for pid_t could turn
  // negative in the cast.
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  const auto id = static_cast<pid_t>(pid);
  // EPERM: there, as someone else.
  return id != ::getpid() && ::kill(id, 0) != 0 && errno == ESRCH;
}

}  // namespace tdr
