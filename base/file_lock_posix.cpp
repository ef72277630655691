#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_lock.h"

namespace tdr::lock_file {

intptr_t open(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) error = std::strerror(errno);
  return fd < 0 ? kNoHandle : fd;
}

bool tryLock(intptr_t handle, std::string& error) {
  // flock's lock belongs to the open file, so two opens in one process exclude each other too.
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) error = std::strerror(errno);
    return false;
  }
}

void close(intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace tdr::lock_file
