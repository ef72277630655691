// The bounded wait for a lock file, the same on every platform; the system calls are in
// file_lock_posix.cpp / file_lock_win.cpp.
#include "base/file_lock.h"

#include <thread>

#include "base/utf8_path.h"

namespace tdr {

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& file,
                                                       std::chrono::milliseconds wait) {
  std::string error;
  const intptr_t h = lock_file::open(file, error);
  if (h == lock_file::kNoHandle)
    return std::unexpected("无法打开锁文件 " + utf8Of(file) + ": " + error);
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  // Polled rather than waited on: a blocking wait can't be given a time limit everywhere.
  for (;;) {
    if (lock_file::tryLock(h, error)) return FileLock(h);
    if (!error.empty() || std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  lock_file::close(h);
  if (error.empty()) error = "另一个程序实例一直占用着它";
  return std::unexpected("无法锁定 " + utf8Of(file) + ": " + error);
}

FileLock::~FileLock() {
  if (handle_ != kNone) lock_file::close(handle_);
}

}  // namespace tdr
