#include "tasks/rate.h"

#include <gtest/gtest.h>

namespace tdr {
namespace {

using namespace std::chrono_literals;
using Clock = RateMeter::Clock;

TEST(RateMeter, UnknownUntilThereIsATotalAndASecondOfCounts) {
  const Clock::time_point t0{};
  RateMeter m;
  m.count(500, t0 + 2s);  // no total: nothing to reckon with
  EXPECT_EQ(m.speed(t0 + 3s), 0);
  EXPECT_EQ(m.eta(t0 + 3s), -1);

  m.setTotal(10'000, t0 + 3s);
  m.count(1000, t0 + 3500ms);
  EXPECT_EQ(m.speed(t0 + 3500ms), 0);  // half a second: too little to tell
  EXPECT_EQ(m.eta(t0 + 3500ms), -1);
  m.count(1500, t0 + 4s);
  // 1000 bytes (500 -> 1500) in one second.
  EXPECT_EQ(m.speed(t0 + 4s), 1000);
  EXPECT_EQ(m.eta(t0 + 4s), 9);  // 8500 left, rounded up
  m.count(10'000, t0 + 5s);
  EXPECT_EQ(m.eta(t0 + 5s), 0);
}

TEST(RateMeter, SpeedFollowsTheLastFewSecondsOnly) {
  const Clock::time_point t0{};
  RateMeter m;
  m.setTotal(1'000'000'000, t0);
  // Ten seconds at 1 MB/s, then five at 10 MB/s: the speed is the recent one.
  int64_t done = 0;
  for (int s = 1; s <= 10; ++s) m.count(done += 1'000'000, t0 + std::chrono::seconds(s));
  EXPECT_EQ(m.speed(t0 + 10s), 1'000'000);
  for (int s = 11; s <= 15; ++s) m.count(done += 10'000'000, t0 + std::chrono::seconds(s));
  EXPECT_EQ(m.speed(t0 + 15s), 10'000'000);
  // Nothing moves for a while: the speed falls instead of staying put.
  EXPECT_LT(m.speed(t0 + 18s), 10'000'000);
  EXPECT_EQ(m.speed(t0 + 40s), 0);
  EXPECT_EQ(m.eta(t0 + 40s), -1);
}

TEST(RateMeter, PausedTimeDoesNotCount) {
  const Clock::time_point t0{};
  RateMeter m;
  m.setTotal(100'000, t0);
  m.count(2000, t0 + 1s);
  m.count(4000, t0 + 2s);
  m.pause(t0 + 2s);
  EXPECT_TRUE(m.paused());
  EXPECT_EQ(m.speed(t0 + 3s), 0);
  EXPECT_EQ(m.eta(t0 + 3s), -1);
  m.resume(t0 + 62s);  // a minute paused
  m.count(6000, t0 + 63s);
  // 6000 bytes over three seconds of running time, as if the pause never was.
  EXPECT_EQ(m.speed(t0 + 63s), 2000);
  EXPECT_EQ(m.eta(t0 + 63s), 47);
  m.pause(t0 + 63s);
  m.pause(t0 + 70s);  // a second pause changes nothing
  m.resume(t0 + 73s);
  EXPECT_EQ(m.speed(t0 + 73s), 2000);
}

}  // namespace
}  // namespace tdr
