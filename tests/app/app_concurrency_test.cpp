#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "app/app.h"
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

}  // namespace
}  // namespace tdr
