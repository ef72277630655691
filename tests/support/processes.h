#pragma once
// What /proc says about the processes a test started (Linux only).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tdr::test {

// A file below /proc; empty when it can't be read. Never throws: a process may end while it is
// read (the read then fails with ESRCH, which an ifstream turns into an exception), and a throw
// past a thread the test still runs ends the whole test program.
inline std::string readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return all;
}

// A file of a process's folder in /proc ("stat", "cmdline").
inline std::string procFile(const std::string& pid, const char* name) {
  return readProcFile("/proc/" + pid + "/" + name);
}

// A process's /proc/<pid>/stat line; empty when it can't be read.
inline std::string procStat(const std::string& pid) { return procFile(pid, "stat"); }

// The ids of the processes /proc lists now, as it lists them; never throws.
inline std::vector<std::string> procIds() {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])))
      out.push_back(std::move(name));
  }
  return out;
}

// A process that has ended. An orphan may stay a zombie for a while, or for good when nobody
// reaps orphans (a container's first process): dead either way.
inline bool processGone(pid_t pid) {
  const std::string all = procStat(std::to_string(pid));
  if (all.empty()) return true;
  size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// The states ('T' stopped, 'S' sleeping, ...) of the living processes of group pgid; zombies
// are not counted.
inline std::vector<char> groupStates(pid_t pgid) {
  std::vector<char> states;
  for (const std::string& pid : procIds()) {
    const std::string all = procStat(pid);
    size_t close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) continue;
    std::istringstream rest(all.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z') states.push_back(state);
  }
  return states;
}

}  // namespace tdr::test
