#include <windows.h>

#include "base/process_id.h"

namespace tdr {

unsigned long ownProcessId() { return ::GetCurrentProcessId(); }

bool processEnded(unsigned long pid) {
  if (pid == 0 || pid > MAXDWORD || pid == ::GetCurrentProcessId()) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No such process; one that can't be opened for another reason is someone's.
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace tdr
