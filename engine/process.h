#pragma once
// Platform facts and the process runner behind the engine driver. One implementation per
// platform (process_posix.cpp here); everything above this header is portable.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/pause.h"

namespace tdr {

// The archiver's file name on this platform.
const char* engineFileName();

// The full path of the running program, or empty text when it can't be obtained.
std::string ownExecutablePath();

// The directories of the executable search path, in order (empty entries left out). Only where
// the archiver is installed system-wide; empty on platforms that don't search there.
std::vector<std::string> searchPathDirs();

// One child run: the program, its arguments (each passed as one argument, no shell) and what
// its standard input carries. Without input, standard input is the null device; with input, a
// pipe that gets these bytes and is then closed (a reader that never reads them is no error).
struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// How a child run ended. `started` is false when nothing ran (token already fired, start
// error); `error` is empty exactly when the child ran and exited with code 0.
struct ChildEnd {
  bool started = false;
  std::string error;
};

// Receives standard output in order, as it arrives, on the thread that reads it.
using OutputSink = std::function<void(std::string_view chunk)>;

// Runs the child to its end: standard output goes to onOut chunk by chunk, standard error is
// appended to err, both read at the same time. When the token fires, the child and everything
// it started in its process group are killed at once. Returns after the child has been reaped
// and both streams are read to their ends; onOut is never called after that. With a pause
// control, the child's process group is registered there from its start until it is reaped.
ChildEnd runChild(std::stop_token token, const ChildSpec& command, const OutputSink& onOut,
                  std::string& err, PauseControl* pause = nullptr);

// Appends an output chunk to a text that may grow to gigabytes. Growth doubles the capacity,
// and large buffers are backed by huge pages where the platform offers them, since faulting in
// a large text page by page costs far more than reading it from the pipe.
void appendOutput(std::string& text, std::string_view chunk);

// The error text for an exit code other than 0: "exit status N", in lower-case hexadecimal
// with "0x" for codes above 65,535 (Windows status codes such as 0xc0000005).
std::string exitStatusText(uint32_t code);

}  // namespace tdr
