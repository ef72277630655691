// The test programs' main: Google Test's own, with a watchdog. A test that runs past its bound
// (TDR_TEST_WATCHDOG seconds, else the build's default, a little under the test runner's
// timeout) gets what its threads noted printed (tests/support/progress.h), and the program
// ends with a failure. A runner's timeout would kill it without a word from its threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/progress.h"

#ifndef TDR_TEST_WATCHDOG_SECONDS
#define TDR_TEST_WATCHDOG_SECONDS 840
#endif

namespace tdr::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Note {
  std::string thread;
  double seconds;
  std::string line;
};

class Watch : public ::testing::EmptyTestEventListener {
 public:
  explicit Watch(std::chrono::seconds bound) : bound_(bound), thread_([this] { watch(); }) {}
  ~Watch() override {
    {
      std::scoped_lock lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::scoped_lock lock(mu_);
    test_ = std::string(info.test_suite_name()) + "." + info.name();
    start_ = Clock::now();
    notes_.clear();
    last_.clear();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::scoped_lock lock(mu_);
    test_.clear();
  }

  void note(std::string line) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    std::scoped_lock lock(mu_);
    const double at = std::chrono::duration<double>(Clock::now() - start_).count();
    Note n{id.str(), at, std::move(line)};
    last_[n.thread] = n;
    notes_.push_back(std::move(n));
    if (notes_.size() > kKept) notes_.pop_front();
  }

 private:
  static constexpr size_t kKept = 40;

  void watch() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      cv_.wait_for(lock, std::chrono::seconds(1));
      if (stop_ || test_.empty() || Clock::now() - start_ < bound_) continue;
      report();
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(3);
    }
  }

  // Called with mu_ held.
  void report() const {
    std::fprintf(stderr, "\n[ WATCHDOG ] %s has run for %lld s: ended here.\n", test_.c_str(),
                 static_cast<long long>(bound_.count()));
    if (notes_.empty()) {
      std::fprintf(stderr, "[ WATCHDOG ] it noted no progress\n");
      return;
    }
    std::fprintf(stderr, "[ WATCHDOG ] the last line each thread noted:\n");
    for (const auto& [thread, n] : last_)
      std::fprintf(stderr, "  thread %s at %.2f s: %s\n", thread.c_str(), n.seconds,
                   n.line.c_str());
    std::fprintf(stderr, "[ WATCHDOG ] the last %zu lines noted:\n", notes_.size());
    for (const auto& n : notes_)
      std::fprintf(stderr, "  %.2f s [%s] %s\n", n.seconds, n.thread.c_str(), n.line.c_str());
  }

  const std::chrono::seconds bound_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string test_;
  Clock::time_point start_ = Clock::now();
  std::deque<Note> notes_;
  std::map<std::string, Note> last_;
  std::thread thread_;
};

Watch* gWatch = nullptr;

std::chrono::seconds boundFromEnvironment() {
  long seconds = TDR_TEST_WATCHDOG_SECONDS;
  if (const char* s = std::getenv("TDR_TEST_WATCHDOG")) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && v > 0) seconds = v;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

void progress(std::string line) {
  if (gWatch) gWatch->note(std::move(line));
}

}  // namespace tdr::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The listeners list owns what it is given; released again before it would delete it, so
  // that the watchdog's thread is joined here, before the program's statics go.
  auto* watch = new tdr::test::Watch(tdr::test::boundFromEnvironment());
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  listeners.Append(watch);
  tdr::test::gWatch = watch;
  const int rc = RUN_ALL_TESTS();
  tdr::test::gWatch = nullptr;
  listeners.Release(watch);
  delete watch;
  return rc;
}
