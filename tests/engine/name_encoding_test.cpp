#include "engine/read/name_encoding.h"

#include <gtest/gtest.h>

#include <thread>

namespace tdr {
namespace {

// Byte strings of the legacy code pages, written out so the table says what the archive holds.
const std::string kGbkShort = "\xD6\xD0\xCE\xC4.txt";  // 中文.txt
const std::string kGbkLong =
    "\xCE\xC4\xBC\xFE\xBC\xD0/\xCB\xB5\xC3\xF7\xCE\xC4\xB5\xB5.txt";  // 文件夹/说明文档.txt
const std::string kBig5 = "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5.txt";     // 繁體中文.txt
const std::string kSjis = "\x93\xFA\x96\x7B\x8C\xEA.txt";             // 日本語.txt
const std::string kCp437 = "M\x81ller.txt";                           // Müller.txt

TEST(NameEncoding, DecodesEachEncodingAndNeverAPart) {
  struct Case {
    std::string raw, encoding;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {kGbkShort, "GBK", "中文.txt"},
      {"\xCB\xB5\xC3\xF7\xCE\xC4\xB5\xB5.txt", "GBK", "说明文档.txt"},
      {kBig5, "Big5", "繁體中文.txt"},
      {kSjis, "Shift_JIS", "日本語.txt"},
      {"\xC7\xD1\xB1\xB9\xBE\xEE.txt", "EUC-KR", "한국어.txt"},
      {kCp437, "CP437", "Müller.txt"},
      {"plain.txt", "UTF-8", "plain.txt"},
      {kGbkShort, "UTF-8", std::nullopt},
      {kGbkLong, "GBK", "文件夹/说明文档.txt"},
      // A lead byte cut off at the end, and a name that would read into a control character,
      // give nothing rather than a part.
      {"\xD6\xD0\xCE", "GBK", std::nullopt},
      {"a\x01"
       "b",
       "CP437", std::nullopt},
      {kGbkShort, "raw", std::nullopt},
      {kGbkShort, "no-such-encoding", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeName(c.raw, c.encoding), c.want) << c.encoding << " " << c.raw;
  }
}

TEST(NameEncoding, ChoosesGbkFirstThenTheDetectorThenRaw) {
  struct Case {
    std::vector<std::string> odd;
    std::string requested, want;
  };
  const std::vector<Case> cases = {
      {{}, "", "UTF-8"},
      {{kGbkShort}, "", "GBK"},
      {{kGbkShort}, "auto", "GBK"},
      {{kGbkShort, kGbkLong}, "", "GBK"},
      // 0x80 is no lead byte of GB18030: the detector's answer, checked by reading every name.
      {{"caf\xE9 \x80 na\xEFve r\xE9sum\xE9.txt"}, "", "WINDOWS-1252"},
      // Bytes that no encoding the detector names can read.
      {{"\xFF\xFE\xFF\xFE"}, "", "raw"},
      // A choice is taken as given, whether or not the names read with it.
      {{kGbkShort}, "Big5", "Big5"},
      {{kCp437}, "CP437", "CP437"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseNameEncoding(c.odd, c.requested), c.want) << c.requested;
  }
}

TEST(NameEncoding, ShowsPathsComponentByComponent) {
  ShownName s = showName(kGbkLong, "GBK");
  EXPECT_EQ(s.text, "文件夹/说明文档.txt");
  EXPECT_TRUE(s.decoded);
  // A component that doesn't read keeps its bytes as U+FFFD; the others still read.
  s = showName("\xD6\xD0\xCE\xC4/\xFF.txt", "GBK");
  EXPECT_EQ(s.text, "中文/\xEF\xBF\xBD.txt");
  EXPECT_FALSE(s.decoded);
  s = showName("ok/名字", "GBK");
  EXPECT_EQ(s.text, "ok/名字");
  EXPECT_TRUE(s.decoded);
  s = showName(kGbkShort, "raw");
  EXPECT_EQ(s.text, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt");
  EXPECT_FALSE(s.decoded);
}

TEST(NameEncoding, KnowsThePagesChoices) {
  for (const char* ok : {"", "auto", "UTF-8", "GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437"})
    EXPECT_TRUE(knownNameEncoding(ok)) << ok;
  for (const char* bad : {"gbk", "latin1", "raw", "WINDOWS-1252", "UTF8"})
    EXPECT_FALSE(knownNameEncoding(bad)) << bad;
}

TEST(NameEncoding, DecodesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (decodeName(kSjis, "Shift_JIS") != "日本語.txt") ++wrong;
        if (chooseNameEncoding({kGbkShort}, "") != "GBK") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tdr
