// The process runner's system calls on POSIX: posix_spawn with an argument vector, pipes, the
// child in a process group of its own, waitid and waitpid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd_posix.h"
#include "base/sys_error.h"
#include "engine/run/process.h"
#include "engine/run/process_platform.h"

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

// Blocks SIGPIPE on the calling thread while it writes to a child, so a child that exits without
// reading gives EPIPE instead of killing the program. A SIGPIPE that the write raised (a write
// that waited for room raises it also when it returns the part it wrote) is taken off the
// thread before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      timespec zero{0, 0};
      while (::sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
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

}  // namespace

namespace proc {

void Stream::close() {
  if (native_ != -1) ::close(static_cast<int>(native_));
  native_ = -1;
}

// Both ends are close-on-exec: a child gets only what the spawn actions dup2 onto 0, 1 and 2.
std::expected<Pipe, std::string> makePipe(bool) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(sysError("pipe", errno));
  return Pipe{Stream(fds[0]), Stream(fds[1])};
}

size_t readSome(const Stream& s, char* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(s.native()), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

std::optional<size_t> writeSome(const Stream& s, std::string_view data) {
  SigpipeBlock sigpipe;
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(s.native()), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return std::nullopt;
  }
}

std::expected<Child, std::string> spawn(const ChildSpec& command, const Stream* in,
                                        const Stream& out, const Stream& err) {
  pid_t pid = -1;
  const int rc = spawnInGroup(command, in ? static_cast<int>(in->native()) : -1,
                              static_cast<int>(out.native()), static_cast<int>(err.native()), pid);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return Child{pid, pid};
}

bool waitExited(const Child& child, std::string& waitError) {
  siginfo_t info{};
  int waited;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(child.process), &info, WEXITED | WNOWAIT)) <
             0 &&
         errno == EINTR) {
  }
  if (waited < 0) waitError = sysError("waitid", errno);
  return waited >= 0;
}

// A wait that fails (the child reaped elsewhere, SIGCHLD ignored) tells nothing about how the
// child ended.
ProcessEnd collect(Child& child) {
  const pid_t pid = static_cast<pid_t>(child.process);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  child.process = -1;
  if (got != pid)
    return {ProcessEnd::Kind::waitFailed, 0, sysError("waitpid", got < 0 ? errno : ECHILD)};
  if (WIFEXITED(status))
    return {ProcessEnd::Kind::exited, static_cast<uint32_t>(WEXITSTATUS(status)), {}};
  if (WIFSIGNALED(status))
    return {ProcessEnd::Kind::signalled, static_cast<uint32_t>(WTERMSIG(status)), {}};
  return {ProcessEnd::Kind::abnormal, 0, {}};
}

void suspendGroup(int64_t group) { signalGroup(group, SIGSTOP); }
void resumeGroup(int64_t group) { signalGroup(group, SIGCONT); }

}  // namespace proc
}  // namespace tdr
