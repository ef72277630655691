/*
 * Answers questions about the current user on POSIX through plain system calls, keeping no state
 * of its own.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/user_files.h"

namespace tdr {

std::string userHomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw {};
  struct passwd* res = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r can return 0 and leave res null, when the user has no entry.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
      *res->pw_dir) {
    return res->pw_dir;
  }
  return {};
}

}  // namespace tdr

namespace tdr {

bool userCanRead(const std::string& path, bool isFolder) {
  return ::access(path.c_str(), isFolder ? R_OK | X_OK : R_OK) == 0;
}

}  // namespace tdr
