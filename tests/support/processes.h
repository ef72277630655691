#pragma once
// What /proc says about the processes a test started (Linux only).
#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tdr::test {

// A process that has ended. An orphan may stay a zombie for a while, or for good when nobody
// reaps orphans (a container's first process): dead either way.
inline bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// The states ('T' stopped, 'S' sleeping, ...) of the living processes of group pgid; zombies
// are not counted.
inline std::vector<char> groupStates(pid_t pgid) {
  std::vector<char> states;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(e.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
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
