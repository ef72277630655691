#pragma once
// Events from the application: each is framed once, on the emitting thread, and handed to the
// server's thread, which appends it to every open event stream.
#include <functional>
#include <mutex>
#include <string>

#include "app/shell_handle.h"

namespace tdr::web {

class EventHub : public ShellHandle {
 public:
  using Sink = std::function<void(std::string frame)>;

  void emit(const std::string& event, const ojson& value) override {
    // Event names come from the application, but a line break would end the frame early.
    std::string name;
    for (char c : event) name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string frame = "event: " + name + "\ndata: " + toJsonText(value) + "\n\n";
    // Handed over under mu_, so every stream gets the events in the order they were emitted.
    std::scoped_lock lock(mu_);
    if (sink_) sink_(std::move(frame));
  }
  void attach(Sink sink) {
    std::scoped_lock lock(mu_);
    sink_ = std::move(sink);
  }
  // Events emitted from now on go nowhere (the server is stopping or gone).
  void detach() {
    std::scoped_lock lock(mu_);
    sink_ = nullptr;
  }

 private:
  std::mutex mu_;  // guards sink_
  Sink sink_;
};

}  // namespace tdr::web
