// The process runner on POSIX: posix_spawn with an argument vector, pipes for the output
// streams, the child in a process group of its own, one poll loop on the calling thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/fd_posix.h"
#include "base/sys_error.h"
#include "engine/run/process.h"

extern char** environ;

namespace tdr {

const char* engineFileName() { return "7zz"; }

// A stopped (paused) group dies of SIGKILL as well; the continue after it makes sure no member
// is left stopped whatever the kernel does with the kill first.
void killGroup(int64_t groupId) {
  ::kill(-static_cast<pid_t>(groupId), SIGKILL);
  ::kill(-static_cast<pid_t>(groupId), SIGCONT);
}

void signalGroup(int64_t groupId, int signal) { ::kill(-static_cast<pid_t>(groupId), signal); }

std::string ownExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::vector<std::string> searchPathDirs() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  if (!path) return dirs;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

namespace {

// A pipe whose both ends are close-on-exec: the child gets only what the spawn actions dup2
// onto 0, 1 and 2.
bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// The spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Blocks SIGPIPE on the calling thread while a run writes to the child's standard input, so a
// child that exits without reading gives EPIPE instead of killing the program. A SIGPIPE that
// the write raised is taken off the thread before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    if (raised_) {
      timespec zero{0, 0};
      while (::sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void noteRaised() { raised_ = true; }

 private:
  sigset_t set_;
  sigset_t old_;
  bool raised_ = false;
};

// Starts the program in a process group of its own with the given descriptors as its standard
// input (the null device when in < 0), output and error. Returns 0 or the error number.
int spawnInGroup(const ChildSpec& command, int in, int out, int err, pid_t& pid) {
  SpawnSetup s;
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&s.fa, in, 0);
  else
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.fa, out, 1);
  posix_spawn_file_actions_adddup2(&s.fa, err, 2);
  // Descriptors that other threads open without close-on-exec must not leak either.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);

  // A process group of its own, so a cancel reaches everything the archiver starts; default
  // signal handling and an empty mask whatever this program has set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // This program's environment, with TZ naming the local time zone's file where it isn't set.
  // Without TZ, glibc looks at /etc/localtime again each time it converts a time, and the
  // archiver converts every entry's times: listing a million entries took several times longer
  // in those looks than in the listing itself. ":/etc/localtime" is the zone glibc takes
  // without TZ, read once.
  static char localZone[] = "TZ=:/etc/localtime";
  std::vector<char*> env;
  bool zoneSet = false;
  for (char** e = environ; e && *e; ++e) {
    env.push_back(*e);
    if (std::strncmp(*e, "TZ=", 3) == 0) zoneSet = true;
  }
  if (!zoneSet) env.push_back(localZone);
  env.push_back(nullptr);
  // glibc's posix_spawn reports a failed exec (missing, not executable, a folder) as its
  // result, so a start error never looks like a run of the archiver.
  return ::posix_spawn(&pid, command.program.c_str(), &s.fa, &s.attr, argv.data(), env.data());
}

// Waits for the exit without reaping, so the canceller may still signal the group; then marks
// the child reaped under the group lock and only then collects it. A wait that fails (the
// child reaped elsewhere, SIGCHLD ignored) tells nothing about how the child ended.
void reapChild(pid_t pid, size_t slot, ProcessGroups& groups, PauseTicket& pauseTicket,
               ChildEnd& end) {
  siginfo_t info{};
  int waited;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  const int waitErr = waited < 0 ? errno : 0;
  groups.reaped(slot);
  pauseTicket.release();
  if (waitErr != 0) {
    end.error = "等待引擎结束失败: " + sysError("waitid", waitErr);
    return;
  }
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid) {
    end.error = "等待引擎结束失败: " + sysError("waitpid", got < 0 ? errno : ECHILD);
    return;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code != 0) end.error = exitStatusText(static_cast<uint32_t>(code));
  } else if (WIFSIGNALED(status)) {
    end.error = "killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    end.error = "ended abnormally";
  }
}
}  // namespace

ChildEnd runChild(std::stop_token token, const ChildSpec& command, const OutputSink& onOut,
                  std::string& err, ProcessGroups* groups, PauseControl* pause) {
  ChildEnd end;
  ProcessGroups ownGroups;
  ProcessGroups& jobGroups = groups ? *groups : ownGroups;
  if (token.stop_requested()) {
    end.error = "已取消";
    return end;
  }

  Fd outR, outW, errR, errW, inR, inW;
  if (!makePipe(outR, outW) || !makePipe(errR, errW)) {
    end.error = sysError("pipe", errno);
    return end;
  }
  const bool feedInput = command.input.has_value();
  if (feedInput && !makePipe(inR, inW)) {
    end.error = sysError("pipe", errno);
    return end;
  }

  pid_t pid = -1;
  if (int rc = spawnInGroup(command, feedInput ? inR.get() : -1, outW.get(), errW.get(), pid);
      rc != 0) {
    end.error = "无法启动引擎 " + command.program + ": " + std::strerror(rc);
    return end;
  }
  end.started = true;
  outW.reset();
  errW.reset();
  inR.reset();

  // From here the token kills the whole group; a token that fired in between kills at once.
  const size_t slot = jobGroups.add(pid);
  std::stop_callback onStop(token, [&jobGroups] { jobGroups.killAll(); });
  // Pause and resume reach the group while it lives; a job paused already stops it at once.
  PauseTicket pauseTicket(pause, [&jobGroups, slot](bool stop) {
    jobGroups.signalOne(slot, stop ? SIGSTOP : SIGCONT);
  });

  std::optional<SigpipeBlock> sigpipe;
  if (feedInput) {
    sigpipe.emplace();
    ::fcntl(inW.get(), F_SETFL, ::fcntl(inW.get(), F_GETFL) | O_NONBLOCK);
  }
  std::string_view pending = feedInput ? std::string_view(*command.input) : std::string_view();
  if (feedInput && pending.empty()) inW.reset();

  std::array<char, 65536> buf;
  while (outR.get() >= 0 || errR.get() >= 0) {
    std::array<pollfd, 3> pfds{};
    nfds_t n = 0;
    int outIx = -1, errIx = -1, inIx = -1;
    if (outR.get() >= 0) {
      outIx = static_cast<int>(n);
      pfds[n++] = {outR.get(), POLLIN, 0};
    }
    if (errR.get() >= 0) {
      errIx = static_cast<int>(n);
      pfds[n++] = {errR.get(), POLLIN, 0};
    }
    if (inW.get() >= 0) {
      inIx = static_cast<int>(n);
      pfds[n++] = {inW.get(), POLLOUT, 0};
    }
    if (::poll(pfds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible is left to wait on; kill the child so the wait below can't hang.
      killGroup(pid);
      break;
    }
    if (inIx >= 0 && pfds[inIx].revents) {
      ssize_t w = ::write(inW.get(), pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      if (w < 0 && errno == EPIPE) sigpipe->noteRaised();
      if (pending.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) inW.reset();
    }
    auto drain = [&](int ix, Fd& fd, bool isOut) {
      if (ix < 0 || !pfds[ix].revents) return;
      ssize_t r = ::read(fd.get(), buf.data(), buf.size());
      if (r > 0) {
        std::string_view chunk(buf.data(), static_cast<size_t>(r));
        if (isOut)
          onOut(chunk);
        else
          appendOutput(err, chunk);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(outIx, outR, true);
    drain(errIx, errR, false);
  }
  inW.reset();

  reapChild(pid, slot, jobGroups, pauseTicket, end);
  return end;
}

}  // namespace tdr

namespace tdr {

PairEnd runChildPair(std::stop_token token, const ChildSpec& first, const ChildSpec& second,
                     const OutputSink& onOut, const ErrorSink& onErr, std::string& firstErr,
                     std::string& secondErr, ProcessGroups* groups, PauseControl* pause) {
  PairEnd end;
  ProcessGroups ownGroups;
  ProcessGroups& jobGroups = groups ? *groups : ownGroups;
  if (token.stop_requested()) {
    end.first.error = end.second.error = "已取消";
    return end;
  }

  // The first's output comes to this thread (fromFirst) and goes on to the second (toSecond):
  // when the second stops reading, the rest of the first's output is read here to its end, so
  // the first finishes (and checks) its whole stream instead of dying of a broken pipe, and
  // what the second left unread is known. Keeping the second's read end (secondIn) lets the
  // bytes still in the pipe when the second exits be read back too.
  Fd fromFirstR, fromFirstW, secondIn, toSecond, outR, outW, err0R, err0W, err1R, err1W, inR, inW;
  const bool feedInput = first.input.has_value();
  if (!makePipe(fromFirstR, fromFirstW) || !makePipe(secondIn, toSecond) || !makePipe(outR, outW) ||
      !makePipe(err0R, err0W) || !makePipe(err1R, err1W) || (feedInput && !makePipe(inR, inW))) {
    end.first.error = sysError("pipe", errno);
    return end;
  }

  // The first child starts first and is registered (cancel, pause) before the second exists,
  // so nothing started is ever out of reach.
  pid_t pid0 = -1;
  if (int rc = spawnInGroup(first, feedInput ? inR.get() : -1, fromFirstW.get(), err0W.get(), pid0);
      rc != 0) {
    end.first.error = "无法启动引擎 " + first.program + ": " + std::strerror(rc);
    return end;
  }
  end.first.started = true;
  fromFirstW.reset();
  err0W.reset();
  inR.reset();
  const size_t slot0 = jobGroups.add(pid0);
  std::stop_callback onStop(token, [&jobGroups] { jobGroups.killAll(); });
  PauseTicket ticket0(pause, [&jobGroups, slot0](bool stop) {
    jobGroups.signalOne(slot0, stop ? SIGSTOP : SIGCONT);
  });

  pid_t pid1 = -1;
  std::optional<size_t> slot1;
  std::optional<PauseTicket> ticket1;
  if (int rc = spawnInGroup(second, secondIn.get(), outW.get(), err1W.get(), pid1); rc != 0) {
    end.second.error = "无法启动引擎 " + second.program + ": " + std::strerror(rc);
    // Nothing reads the first one's output: it goes.
    killGroup(pid0);
    toSecond.reset();
    secondIn.reset();
  } else {
    end.second.started = true;
    slot1 = jobGroups.add(pid1);
    ticket1.emplace(pause, [&jobGroups, s = *slot1](bool stop) {
      jobGroups.signalOne(s, stop ? SIGSTOP : SIGCONT);
    });
  }
  outW.reset();
  err1W.reset();
  // Only the write end is this side's alone: the read end's flags are the second's too.
  ::fcntl(toSecond.get(), F_SETFL, ::fcntl(toSecond.get(), F_GETFL) | O_NONBLOCK);

  SigpipeBlock sigpipe;
  if (feedInput) ::fcntl(inW.get(), F_SETFL, ::fcntl(inW.get(), F_GETFL) | O_NONBLOCK);
  std::string_view pending = feedInput ? std::string_view(*first.input) : std::string_view();
  if (feedInput && pending.empty()) inW.reset();

  // Bytes the second will never read: counted, and whether any is not zero (a tar's end is
  // followed by zero padding only).
  auto unread = [&end](std::string_view bytes) {
    end.unread += bytes.size();
    if (!end.unreadData)
      end.unreadData = std::any_of(bytes.begin(), bytes.end(), [](char c) { return c != 0; });
  };
  std::array<char, 65536> buf;
  std::string relay;  // read from the first, not yet handed to the second
  size_t relayAt = 0;
  bool firstDone = false;
  // The second has ended (both its streams closed): whatever is still in its pipe stays unread.
  auto secondGone = [&] { return outR.get() < 0 && err1R.get() < 0; };
  auto dropSecond = [&] {
    if (secondIn.get() < 0 && toSecond.get() < 0) return;
    if (relayAt < relay.size()) unread(std::string_view(relay).substr(relayAt));
    relay.clear();
    relayAt = 0;
    // With no writer left, reading the pipe ends at its last byte instead of waiting.
    toSecond.reset();
    while (secondIn.get() >= 0) {
      ssize_t r = ::read(secondIn.get(), buf.data(), buf.size());
      if (r > 0) {
        unread(std::string_view(buf.data(), static_cast<size_t>(r)));
      } else if (r < 0 && errno == EINTR) {
        continue;
      } else {
        secondIn.reset();
      }
    }
  };
  while (fromFirstR.get() >= 0 || outR.get() >= 0 || err0R.get() >= 0 || err1R.get() >= 0) {
    if (secondGone()) dropSecond();
    if (toSecond.get() >= 0 && firstDone && relayAt == relay.size()) {
      // Everything went on: the second sees the end of its input (the read end kept here
      // holds back no end of input; it only lets what the second leaves be read back).
      toSecond.reset();
    }
    std::array<pollfd, 6> pfds{};
    std::array<Fd*, 6> fds{};
    nfds_t n = 0;
    for (Fd* fd : {&outR, &err0R, &err1R}) {
      if (fd->get() < 0) continue;
      fds[n] = fd;
      pfds[n++] = {fd->get(), POLLIN, 0};
    }
    // The first is read only as fast as the second takes its bytes, unless the second is gone.
    const bool relaying = toSecond.get() >= 0;
    if (fromFirstR.get() >= 0 && (!relaying || relayAt == relay.size())) {
      fds[n] = &fromFirstR;
      pfds[n++] = {fromFirstR.get(), POLLIN, 0};
    }
    if (relaying && relayAt < relay.size()) {
      fds[n] = &toSecond;
      pfds[n++] = {toSecond.get(), POLLOUT, 0};
    }
    int inIx = -1;
    if (inW.get() >= 0) {
      inIx = static_cast<int>(n);
      fds[n] = &inW;
      pfds[n++] = {inW.get(), POLLOUT, 0};
    }
    if (n == 0) break;
    if (::poll(pfds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible is left to wait on; kill the children so the waits below can't hang.
      killGroup(pid0);
      if (slot1) killGroup(pid1);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!pfds[i].revents) continue;
      if (static_cast<int>(i) == inIx) {
        ssize_t w = ::write(inW.get(), pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        if (w < 0 && errno == EPIPE) sigpipe.noteRaised();
        if (pending.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) inW.reset();
        continue;
      }
      Fd& fd = *fds[i];
      if (&fd == &toSecond) {
        ssize_t w = ::write(toSecond.get(), relay.data() + relayAt, relay.size() - relayAt);
        if (w > 0) {
          relayAt += static_cast<size_t>(w);
          if (relayAt == relay.size()) {
            relay.clear();
            relayAt = 0;
          }
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          if (errno == EPIPE) sigpipe.noteRaised();
          dropSecond();
        }
        continue;
      }
      ssize_t r = ::read(fd.get(), buf.data(), buf.size());
      if (r > 0) {
        std::string_view chunk(buf.data(), static_cast<size_t>(r));
        if (&fd == &fromFirstR) {
          if (toSecond.get() >= 0)
            relay.assign(chunk);
          else
            unread(chunk);
        } else if (&fd == &outR) {
          onOut(chunk);
        } else {
          const size_t which = &fd == &err0R ? 0 : 1;
          appendOutput(which == 0 ? firstErr : secondErr, chunk);
          if (onErr) onErr(which, chunk);
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (&fd == &fromFirstR) firstDone = true;
        fd.reset();
      }
    }
  }
  inW.reset();
  dropSecond();
  fromFirstR.reset();

  reapChild(pid0, slot0, jobGroups, ticket0, end.first);
  if (slot1) reapChild(pid1, *slot1, jobGroups, *ticket1, end.second);
  return end;
}

}  // namespace tdr
