// The verb starts gathered into the first, through the pipe of the user's session: the starts
// are threads here, each calling as a start of the program would.
#include "shell/win/gather.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tdr::win {
namespace {

using namespace std::chrono_literals;

TEST(GatherKey, OneKeyPerVerbAndNoneForAPlainStart) {
  struct Case {
    LaunchFiles files;
    std::string key;
  };
  const Case cases[] = {
      {{true, {"C:\\a"}, "", ""}, "compress"},
      {{false, {"C:\\a"}, "compress-to", "7z"}, "compress-to-7z"},
      {{false, {"C:\\a"}, "compress-to", "zip"}, "compress-to-zip"},
      {{false, {"C:\\a.7z"}, "extract-here", ""}, "extract-here"},
      {{false, {"C:\\a.7z"}, "extract-to-folder", ""}, "extract-to-folder"},
      {{false, {"C:\\a.7z"}, "", ""}, ""},
      {{true, {}, "", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(gatherKey(c.files), c.key) << c.key;
}

TEST(GatherMessage, PathsComeBackAsSent) {
  const std::vector<std::string> paths = {"C:\\测试 数据\\源文件夹 😀", "D:\\a b\\c.txt", "E:\\x"};
  EXPECT_EQ(gatheredPaths(gatherMessage(paths)), paths);
  EXPECT_EQ(gatheredPaths(""), std::vector<std::string>{});
}

// `count` starts of one verb, each with one file, begun 100 ms apart: what each ends with.
std::vector<Gathered> startTogether(const std::string& format, int count) {
  std::vector<Gathered> out(static_cast<size_t>(count));
  std::vector<std::thread> starts;
  for (int i = 0; i < count; ++i) {
    starts.emplace_back([&, i] {
      LaunchFiles f{false, {"C:\\选中\\文件 " + std::to_string(i) + ".txt"}, "compress-to", format};
      out[static_cast<size_t>(i)] = gatherLaunch(std::move(f), 800ms, 10s);
    });
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : starts) t.join();
  return out;
}

TEST(GatherLaunch, FiveStartsWithinASecondBecomeOne) {
  // A verb of this test's own, so no other run's starts meet these.
  const std::string format = "t" + std::to_string(::GetCurrentProcessId());
  const auto ends = startTogether(format, 5);
  const auto first = std::find_if(ends.begin(), ends.end(), [](auto& g) { return !g.handedOver; });
  ASSERT_NE(first, ends.end()) << "every start handed its files over";
  EXPECT_EQ(std::count_if(ends.begin(), ends.end(), [](auto& g) { return g.handedOver; }), 4);
  EXPECT_EQ(first - ends.begin(), 0) << "the first start gathers";
  std::vector<std::string> want;
  for (int i = 0; i < 5; ++i) want.push_back("C:\\选中\\文件 " + std::to_string(i) + ".txt");
  EXPECT_EQ(first->files.paths, want);
  EXPECT_EQ(first->files.action, "compress-to");
  EXPECT_EQ(first->files.format, format);

  // Once the first has gone on, a new start is a first of its own.
  const auto later = startTogether(format, 1);
  EXPECT_FALSE(later[0].handedOver);
  EXPECT_EQ(later[0].files.paths.size(), 1u);
}

TEST(GatherLaunch, DifferentVerbsAndPlainStartsStayApart) {
  const std::string format = "u" + std::to_string(::GetCurrentProcessId());
  Gathered extract;
  std::thread other([&] {
    extract = gatherLaunch({false, {"C:\\a.7z"}, "extract-here", ""}, 800ms, 10s);
  });
  const auto compress = startTogether(format, 2);
  other.join();
  EXPECT_FALSE(extract.handedOver);
  EXPECT_EQ(extract.files.paths, std::vector<std::string>{"C:\\a.7z"});
  EXPECT_EQ(std::count_if(compress.begin(), compress.end(), [](auto& g) { return g.handedOver; }),
            1);
  // A plain start is given back at once, with nothing gathered.
  const Gathered plain = gatherLaunch({false, {"C:\\b.7z"}, "", ""}, 800ms, 10s);
  EXPECT_FALSE(plain.handedOver);
  EXPECT_EQ(plain.files.paths, std::vector<std::string>{"C:\\b.7z"});
}

}  // namespace
}  // namespace tdr::win
