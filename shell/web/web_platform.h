#pragma once
// What the web shell asks of the system beyond the network: keeping its sockets from child
// processes, the room for open connections, and the request to stop.
#include <cstddef>
#include <functional>

#include "shell/shell.h"

namespace tdr {

// The handle type of a socket on this platform (Asio's native_handle()).
#ifdef _WIN32
using NativeSocket = unsigned long long;
#else
using NativeSocket = int;
#endif

// Keeps a socket out of the programs this one starts (the archiver, the opener).
void keepFromChildren(NativeSocket s);

// How many connections fit beside the rest of the program, at most `wanted`: Linux counts open
// descriptors against the process's limit; Windows has no such limit.
std::size_t connectionRoom(std::size_t wanted);

// Raises the process's limit of open files as far as it may go (nothing to do on Windows).
void raiseOpenFileLimitOfProcess();

// Called before the program starts any thread: from now on a request to stop the program waits
// for onStopRequest instead of ending it, and a connection the peer closed never ends it.
void holdStopRequests();

// From now on a request to stop the program (SIGINT or SIGTERM; on Windows Ctrl+C, Ctrl+Break,
// the console closing, the user logging off) runs `stop` once, on a thread of its own; the
// program must then end by itself.
void onStopRequest(std::function<void()> stop);

// The system's file dialogs for the page's dialog calls (on Windows the Common Item Dialog); an
// empty function where the system has none a loopback shell can show (the browser's page then
// gets null, as for a cancel).
std::function<ojson(const DialogRequest&)> systemDialogs();

}  // namespace tdr
