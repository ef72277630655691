#include <windows.h>

#include "base/file_lock.h"
#include "base/wide_win.h"

namespace tdr::lock_file {

intptr_t open(const std::filesystem::path& file, std::string& error) {
  // A reparse point is opened as itself, never followed.
  HANDLE h = ::CreateFileW(
      win::longPath(std::filesystem::absolute(file).wstring()).c_str(),
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = win::errorText(::GetLastError());
    return kNoHandle;
  }
  return reinterpret_cast<intptr_t>(h);
}

bool tryLock(intptr_t handle, std::string& error) {
  // The lock belongs to the handle: two handles in one process exclude each other too.
  OVERLAPPED all{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &all))
    return true;
  const DWORD err = ::GetLastError();
  if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) error = win::errorText(err);
  return false;
}

void close(intptr_t handle) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED all{};
  ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &all);
  ::CloseHandle(h);
}

}  // namespace tdr::lock_file
