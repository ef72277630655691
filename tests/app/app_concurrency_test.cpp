#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/listings.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

// Two threads saving different settings while a third reads the file: every read sees a whole
// file holding one of the written states.
TEST(ConfigConcurrency, OverlappingSavesNeverTearTheFile) {
  test::TempDir home;
  App app((home / ".tandro-zip").string());
  std::set<std::string> themes = {"light"};
  for (int i = 0; i < 200; ++i) themes.insert("a" + std::to_string(i));
  for (int i = 0; i < 200; ++i) themes.insert("b" + std::to_string(i));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  auto writer = [&](const char* prefix) {
    for (int i = 0; i < 200; ++i) {
      app.call("TdrSetConfig", "[{\"theme\": \"" + std::string(prefix) + std::to_string(i) +
                                   "\", \"max_threads\": " + std::to_string(i) + "}]");
      app.call("TdrGetConfig", "[]");
      app.call("TdrAppInfo", "[]");
    }
  };
  std::thread reader([&] {
    while (!stop) {
      std::ifstream in(app.cfgPath(), std::ios::binary);
      if (!in) continue;
      std::string text{std::istreambuf_iterator<char>(in), {}};
      AppConfig cfg;
      cfg.Theme = "";
      ASSERT_TRUE(mergeConfigText(cfg, text)) << text;
      ASSERT_TRUE(themes.count(cfg.Theme)) << text;
      ++reads;
    }
  });
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  // The file ends with the record held in memory.
  std::ifstream in(app.cfgPath(), std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, configFileText(app.config()));
}

// One page runs at most kPerPage heavy reads; the next one waits for a free place while other
// pages go on, and a wait ends (with a ticket already stopped) when its page goes or the page
// abandons its listings.
TEST(PageListingsGate, APageWaitsForAPlaceOtherPagesDont) {
  using namespace std::chrono_literals;
  PageListings listings;
  std::vector<std::unique_ptr<PageListings::Ticket>> held;
  // A ticket can't move: made in place from begin()'s answer.
  auto hold = [&] {
    held.push_back(
        std::unique_ptr<PageListings::Ticket>(new PageListings::Ticket(listings.begin({}, "a"))));
  };
  for (int i = 0; i < PageListings::kPerPage; ++i) hold();

  // Another page, and a caller that names none, are not held up by page "a".
  {
    PageListings::Ticket other = listings.begin({}, "b");
    EXPECT_FALSE(other.token().stop_requested());
  }
  {
    PageListings::Ticket unnamed = listings.begin();
    EXPECT_FALSE(unnamed.token().stop_requested());
  }

  // The fifth of page "a" waits until one of its four ends, then runs unstopped.
  auto fifth = std::async(std::launch::async, [&] {
    PageListings::Ticket t = listings.begin({}, "a");
    return t.token().stop_requested();
  });
  EXPECT_EQ(fifth.wait_for(200ms), std::future_status::timeout);
  held.pop_back();
  ASSERT_EQ(fifth.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(fifth.get());
  hold();

  // A waiter whose page goes gets a stopped ticket at once.
  std::stop_source gone;
  auto orphan = std::async(std::launch::async, [&] {
    PageListings::Ticket t = listings.begin(gone.get_token(), "a");
    return t.token().stop_requested();
  });
  EXPECT_EQ(orphan.wait_for(100ms), std::future_status::timeout);
  gone.request_stop();
  ASSERT_EQ(orphan.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(orphan.get());

  // Abandoning the listings stops the running ones and ends the waits.
  auto waiter = std::async(std::launch::async, [&] {
    PageListings::Ticket t = listings.begin({}, "a");
    return t.token().stop_requested();
  });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(listings.abandonAll(), static_cast<size_t>(PageListings::kPerPage));
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  for (const auto& t : held) EXPECT_TRUE(t->token().stop_requested());

  // Places freed by stopped readers count again: a new page "a" reader runs once they end.
  held.clear();
  PageListings::Ticket fresh = listings.begin({}, "a");
  EXPECT_FALSE(fresh.token().stop_requested());
}

}  // namespace
}  // namespace tdr
