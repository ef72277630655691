#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include "shell/web/web_platform.h"

namespace tdr {

void keepFromChildren(NativeSocket s) { fcntl(s, F_SETFD, FD_CLOEXEC); }

std::size_t connectionRoom(std::size_t wanted) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return wanted;
  // Room for the rest of the program: the archiver's pipes, files, the member service.
  const rlim_t reserve = 64;
  std::size_t fit =
      rl.rlim_cur > reserve + 16 ? static_cast<std::size_t>(rl.rlim_cur - reserve) : 16;
  return std::min(wanted, fit);
}

void raiseOpenFileLimitOfProcess() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void holdStopRequests() {
  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread started after
  // this, those of the server included, inherits the blocked mask.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void onStopRequest(std::function<void()> stop) {
  std::thread([stop = std::move(stop)] {
    const sigset_t set = stopSignals();
    int sig = 0;
    sigwait(&set, &sig);
    stop();
  }).detach();
}

std::function<ojson(const DialogRequest&)> systemDialogs() { return {}; }

}  // namespace tdr
