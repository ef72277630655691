#include <windows.h>

#include <cstdint>
#include <mutex>
#include <utility>

#include "shell/web/web_platform.h"
#include "shell/win/file_dialog.h"

namespace tdr {
namespace {

std::function<void()>& stopAction() {
  static std::function<void()> action;
  return action;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // The system calls this on a thread of its own, once per event: the action runs once.
      static std::once_flag once;
      std::call_once(once, [] { stopAction()(); });
      // For the console closing or a log-off the process ends when this returns: wait for the
      // program to end by itself first (it does once stop has run).
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void keepFromChildren(NativeSocket s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(s)),
                       HANDLE_FLAG_INHERIT, 0);
}

std::size_t connectionRoom(std::size_t wanted) { return wanted; }

void raiseOpenFileLimitOfProcess() {}

// Sockets on Windows raise no signal when the peer goes; until the handler is set, a console
// event ends the program the usual way (nothing has started yet to clean up).
void holdStopRequests() {}

void onStopRequest(std::function<void()> stop) {
  stopAction() = std::move(stop);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

std::function<ojson(const DialogRequest&)> systemDialogs() { return win::showFileDialog; }

}  // namespace tdr
