// The worker runs on a system thread of its own, started by CreateThread, which holds nothing of
// ours once its handle is closed; the worker's state is owned by the thread alone. Detached
// std::threads of MinGW's thread library go through that library's own bookkeeping of detached
// threads, and under Wine a task worker so started was seen to crash now and then with its state
// already overwritten while it ran.
#include <windows.h>

#include <memory>
#include <system_error>

#include "tasks/worker_thread.h"

namespace tdr {
namespace {

DWORD WINAPI runWorker(LPVOID arg) {
  std::unique_ptr<std::function<void()>> worker(static_cast<std::function<void()>*>(arg));
  (*worker)();
  return 0;
}

}  // namespace

void startWorkerThread(std::function<void()> worker) {
  auto owned = std::make_unique<std::function<void()>>(std::move(worker));
  HANDLE thread = ::CreateThread(nullptr, 0, runWorker, owned.get(), 0, nullptr);
  if (!thread) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateThread");
  }
  owned.release();
  ::CloseHandle(thread);
}

}  // namespace tdr
