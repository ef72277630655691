#pragma once
// Page calls run on threads of their own, each for as long as its operation takes; the server's
// own thread only reads requests and writes answers. The count is kept so that the server is
// not destroyed under a running call.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace tdr::web {

class CallThreads {
 public:
  // False when no thread could be started.
  bool run(std::function<void()> fn) {
    {
      std::scoped_lock lock(mu_);
      ++running_;
    }
    try {
      std::thread([this, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;
        std::scoped_lock lock(mu_);
        // Notified under the lock: once it is released this thread touches nothing of ours, so
        // wait() may return and this object be destroyed.
        if (--running_ == 0) cv_.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      std::scoped_lock lock(mu_);
      if (--running_ == 0) cv_.notify_all();
      return false;
    }
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;  // guards running_
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace tdr::web
