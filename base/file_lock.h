#pragma once
// A lock shared with the other processes of this user (two windows of the program on one run
// folder): held on a lock file while the object lives. The wait for it is bounded, so that a
// process that hangs holding it can't hang every other one: a lock not got in time is an error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tdr {

class FileLock {
 public:
  static constexpr std::chrono::milliseconds kWait{3000};

  // Takes the exclusive lock on file (made when missing, never through a link), trying for at
  // most `wait`. The error says what kept it.
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& file,
                                                      std::chrono::milliseconds wait = kWait);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  static constexpr intptr_t kNone = -1;
  intptr_t handle_;
};

namespace lock_file {
// --- each platform's file ---
// Opens (making it if missing) the lock file for locking; kNoHandle and an error text when it
// can't.
inline constexpr intptr_t kNoHandle = -1;
intptr_t open(const std::filesystem::path& file, std::string& error);
// Takes the exclusive lock without waiting: true when got; false when another holds it; an
// error text in `error` when it can't be tried at all.
bool tryLock(intptr_t handle, std::string& error);
// Lets the lock go and closes the file.
void close(intptr_t handle);
}  // namespace lock_file

}  // namespace tdr
