#pragma once
// The loopback web shell: serves the embedded page and the binding's routes to a browser on
// 127.0.0.1 only, behind a per-run token.
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "shell/shell.h"

namespace httplib {
class Server;
}

namespace tdr {

struct WebShellOptions {
  int port = 0;                   // 0: a free port chosen by the system
  std::string dialogAnswersFile;  // empty: every dialog answers null (cancelled)
};

// The largest request body accepted (413 above it). The biggest honest bodies are the lists of
// paths in TdrHash and TdrCompress: 16 MiB holds some 4,000 paths of the longest length the
// system allows (4,096 bytes) or 100,000 ordinary ones, and keeps a misbehaving
// client from making the shell hold gigabytes.
inline constexpr std::size_t kBodyCap = 16u << 20;

class EventHub;

class WebShell {
 public:
  WebShell(const PageFiles& page, BoundObject bound, WebShellOptions options);
  ~WebShell();  // stops serving and waits for every connection's thread
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // Binds 127.0.0.1; gives the port.
  std::expected<int, std::string> bind();
  // The page's address with this run's token.
  std::string address() const;
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  // Serves until stop(); returns false when serving failed.
  bool serve();
  // Callable from any thread, a signal thread included (not from a signal handler).
  void stop();
  // The handle through which the application sends events to every open event stream.
  std::shared_ptr<ShellHandle> handle() const;

 private:
  void routes();

  const PageFiles& page_;
  BoundObject bound_;
  WebShellOptions options_;
  std::string token_;
  int port_ = 0;
  std::shared_ptr<EventHub> hub_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex answersMu_;  // guards answersUsed_
  std::size_t answersUsed_ = 0;
};

// The program's entry: parses [--port N] [--dialog-answers FILE], serves, prints the address,
// and ends the process on SIGINT or SIGTERM. Never returns.
[[noreturn]] void webMain(int argc, char** argv, const PageFiles& page,
                          const std::function<BoundObject()>& makeBound);

}  // namespace tdr
