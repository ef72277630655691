#pragma once
// The loopback web shell: serves the embedded page and the binding's routes to a browser on
// 127.0.0.1 only, to this user's own processes only, with a per-run token on every call.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace tdr {

// The largest request body accepted (413 above it). The biggest honest bodies are the lists of
// paths in TdrHash and TdrCompress: 16 MiB holds some 4,000 paths of the longest length the
// system allows (4,096 bytes) or tens of thousands of ordinary ones, and keeps a misbehaving
// client from making the shell hold gigabytes.
inline constexpr std::size_t kBodyCap = 16u << 20;

// The answer (501) to a dialog request where the shell has no file dialog to show.
inline constexpr const char* kNoFileDialog = "没有文件对话框";

// What one connection may send and how long it may take, enforced while it is read: nothing
// beyond these limits is buffered, and a connection that stalls gives its place back.
struct WebLimits {
  std::size_t lineCap = 8u << 10;     // the request line, and each header field (431 above)
  std::size_t headerCap = 64u << 10;  // the whole header (431 above)
  std::size_t bodyCap = kBodyCap;     // a call's or dialog's body (413 above)
  // Keep-alive: from the end of one answer (or the accept) to the first byte of the next request.
  std::chrono::milliseconds idle{30'000};
  std::chrono::milliseconds header{10'000};  // from a request's first byte to the end of its header
  std::chrono::milliseconds body{60'000};    // to read a body once its header was accepted
  std::chrono::milliseconds write{30'000};   // each answer, and each piece of an event stream
  // Connections held at once. Idle and slow ones make room for new ones, the oldest first;
  // never more than the open-file limit leaves room for.
  std::size_t maxConnections = 256;
};

struct WebShellOptions {
  int port = 0;                   // 0: a free port chosen by the system
  std::string dialogAnswersFile;  // empty: every dialog answers null (cancelled)
  // The system's dialogs, asked when no answers file is given (systemDialogs()); empty: none.
  std::function<ojson(const DialogRequest&)> dialogs;
  WebLimits limits;
};

class WebShell {
 public:
  WebShell(const PageFiles& page, BoundObject bound, WebShellOptions options);
  // Stops serving and waits for the calls still running. serve() must have returned.
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Binds 127.0.0.1; gives the port.
  std::expected<int, std::string> bind();
  // The page's address with this run's token.
  std::string address() const;
  const std::string& token() const;
  int port() const;
  // Serves on the calling thread until stop(); returns false when serving failed.
  bool serve();
  // Callable from any thread, a signal thread included (not from a signal handler): ends every
  // connection (open event streams get their last piece first) and makes serve() return.
  void stop();
  // The handle through which the application sends events to every open event stream.
  std::shared_ptr<ShellHandle> handle() const;

 private:
  struct Impl;  // the server, on Boost.Beast over Boost.Asio
  std::unique_ptr<Impl> impl_;
};

// Raises this process's soft limit of open files to the hard one, so connections, the
// archiver's pipes and the files of running jobs don't run short of descriptors.
void raiseOpenFileLimit();

// Before the program quits: cancels every running task and waits until none is running any
// more, at most `limit`.
void cancelRunningTasks(const BoundObject& bound, std::chrono::milliseconds limit);

// The program's entry: parses [--port N] [--dialog-answers FILE], serves, prints the address;
// on SIGINT or SIGTERM cancels the running tasks and ends the process. Never returns.
[[noreturn]] void webMain(int argc, char** argv, const PageFiles& page,
                          const std::function<BoundObject()>& makeBound);

}  // namespace tdr
