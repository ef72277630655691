// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include <thread>
#include <vector>

#include "shell/web/server.h"
#include "shell/web/web_platform.h"
#include "shell/web/web_shell.h"

namespace tdr {

struct WebShell::Impl : web::Server {
  using Server::Server;
};

WebShell::WebShell(const PageFiles& page, BoundObject bound, WebShellOptions options)
    : impl_(std::make_unique<Impl>(page, std::move(bound), std::move(options))) {}

WebShell::~WebShell() { stop(); }

std::expected<int, std::string> WebShell::bind() { return impl_->bind(); }

std::string WebShell::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& WebShell::token() const { return impl_->token; }

int WebShell::port() const { return impl_->port; }

bool WebShell::serve() { return impl_->serve(); }

void WebShell::stop() { impl_->stop(); }

std::shared_ptr<ShellHandle> WebShell::handle() const { return impl_->hub; }

void raiseOpenFileLimit() { raiseOpenFileLimitOfProcess(); }

// Uses the page's own operations, so that it needs nothing but the bound object.
void cancelRunningTasks(const BoundObject& bound, std::chrono::milliseconds limit) {
  // The application's own quit step also waits for the task bodies, so their temporary files
  // are gone before the process is.
  if (bound.cancelTasksForQuit) {
    bound.cancelTasksForQuit(limit);
    return;
  }
  // A bound object without that step: cancel by name and wait until none reads as running.
  auto running = [&] {
    std::vector<std::string> ids;
    CallOutcome out = bound.call("TdrListTasks", "[]");
    if (out.kind != CallOutcome::Kind::Ran) return ids;
    auto tasks = out.result.find("tasks");
    if (tasks == out.result.end() || !tasks->is_array()) return ids;
    for (const auto& t : *tasks) {
      if (t.is_object() && t.value("status", "") == "running") ids.push_back(t.value("id", ""));
    }
    return ids;
  };
  for (const auto& id : running()) {
    ojson args = ojson::array();
    args.push_back(id);
    bound.call("TdrCancelTask", toJsonText(args));
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!running().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tdr
