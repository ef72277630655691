// The registry of extraction destinations: which folders overlap, and a second taker's wait.
#include "engine/jobs/target_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Two destinations overlap when one is the other or lies inside it, part by part; links and
// ".." don't make one folder two.
TEST(TargetLocks, OverlapIsByWholePartsOfTheResolvedFolder) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "a/b/c");
  fs::create_directories(tmp.path() / "a/bc");
  struct Case {
    const char* one;
    const char* other;
    bool overlap;
  };
  // Where the file system reads letter case as one (Windows), A/B is a/b.
  const bool oneCase = fs::exists(tmp.path() / "A/B");
  std::vector<Case> cases = {{"a/b", "a/b", true},           {"a/b", "a/b/c", true},
                             {"a/b/c", "a/b", true},         {"a/b", "a/bc", false},
                             {"a/bc", "a/b/c", false},       {"A/B", "a/b", oneCase},
                             {"a/bc/../b", "a/b", true},     {"a/b/new/deeper", "a/b", true},
                             {"a/b/new", "a/bc/new", false}, {"a/b/NEW", "a/b/new/x", true}};
  // A link to a folder, where this user may make one.
  std::error_code ec;
  fs::create_directory_symlink(tmp.path() / "a/b", tmp.path() / "via", ec);
  if (!ec) cases.push_back({"via", "a/b/c", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.one) + " / " + c.other);
    EXPECT_EQ(TargetLocks::overlap(TargetLocks::keyOf(tmp.path() / c.one),
                                   TargetLocks::keyOf(tmp.path() / c.other)),
              c.overlap);
  }
}

// A second taker of an overlapping folder says it waits, and gets it only once the first lets
// go; one of another folder gets its own at once; a cancel ends the wait empty-handed.
TEST(TargetLocks, SecondTakerWaitsUntilTheFirstLetsGo) {
  TargetLocks locks;
  auto first = locks.take("/srv/out", {});
  ASSERT_TRUE(first.has_value());
  bool otherWaited = false;
  auto other = locks.take("/srv/other", {}, [&] { otherWaited = true; });
  EXPECT_TRUE(other.has_value());
  EXPECT_FALSE(otherWaited);

  std::promise<void> waiting;
  std::atomic<bool> got{false};
  std::thread second([&] {
    auto hold = locks.take("/srv/out/inner", {}, [&] { waiting.set_value(); });
    got = hold.has_value();
  });
  waiting.get_future().wait();
  EXPECT_FALSE(got.load());
  first->release();
  second.join();
  EXPECT_TRUE(got.load());

  // Held by the other: a cancel ends the wait.
  std::stop_source stop;
  std::promise<void> cancelWaiting;
  std::optional<TargetLocks::Hold> cancelled;
  std::thread third([&] {
    cancelled = locks.take("/srv", stop.get_token(), [&] { cancelWaiting.set_value(); });
  });
  cancelWaiting.get_future().wait();
  stop.request_stop();
  third.join();
  EXPECT_FALSE(cancelled.has_value());
  other.reset();
  EXPECT_TRUE(locks.take("/srv", {}).has_value()) << "nothing is held any more";
}

}  // namespace
}  // namespace tdr
