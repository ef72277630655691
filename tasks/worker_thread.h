#pragma once
// A thread of its own for one task's worker, not waited for: it ends when the worker returns.
#include <functional>

namespace tdr {

// Throws std::system_error when no thread can be started.
void startWorkerThread(std::function<void()> worker);

}  // namespace tdr
