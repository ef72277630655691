// Boost 1.74's asio/awaitable.hpp uses std::exchange without including <utility>; with g++ 12
// and C++23 nothing else brings it in first.
#include <utility>
// Keep the line above first.

#include "shell/web/server.h"
#include "shell/web/session.h"

namespace tdr::web {

Session::Session(Server& server) : server_(server) {
  allAt_ = server_.all.insert(server_.all.end(), this);
}

Session::~Session() { unlink(); }

void Session::setIdle(bool on) {
  if (on == idle_ || (on && !linked_)) return;
  if (on) {
    idleAt_ = server_.idle.insert(server_.idle.end(), this);
  } else {
    server_.idle.erase(idleAt_);
  }
  idle_ = on;
}

void Session::leave() {
  unlink();
  server_.closed();
}

void Session::unlink() {
  setIdle(false);
  if (linked_) {
    server_.all.erase(allAt_);
    linked_ = false;
  }
}

}  // namespace tdr::web
