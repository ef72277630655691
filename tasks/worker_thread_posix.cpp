/*
 * Runs a worker on a detached std::thread.
 */
#include <thread>

#include "tasks/worker_thread.h"

namespace tdr {

// An exception that escapes the worker ends the program.
void startWorkerThread(std::function<void()> worker) { std::thread(std::move(worker)).detach(); }

}  // namespace tdr
