#include "engine/read/name_encoding.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/read/list_stream.h"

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

TEST(NameEncoding, ChoosesThePageThatReadsTheNamesAsTextOrRaw) {
  struct Case {
    std::vector<std::string> odd;
    std::string requested, want;
  };
  const std::vector<Case> cases = {
      {{}, "", "UTF-8"},
      {{kGbkShort}, "", "GBK"},
      {{kGbkShort}, "auto", "GBK"},
      {{kGbkShort, kGbkLong}, "", "GBK"},
      // 0x80 is no lead byte of GB18030; the euro sign of Windows-1252 amid Latin letters.
      {{"caf\xE9 \x80 na\xEFve r\xE9sum\xE9.txt"}, "", "Windows-1252"},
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

// Names as zip writers of each system store them without the UTF-8 flag.
const std::vector<std::string> kZipGbk = {
    // 图片 (CD BC C6 AC) is valid UTF-8 by chance ("ͼƬ").
    "\xD7\xCA\xC1\xCF/\xCD\xBC\xC6\xAC/\xD5\xD5\xC6\xAC.jpg",  // 资料/图片/照片.jpg
    "\xD7\xCA\xC1\xCF/\xCB\xB5\xC3\xF7.txt"};                  // 资料/说明.txt
const std::vector<std::string> kZipBig5 = {
    "\xC1"
    "c\xC5\xE9\xA4\xA4\xA4\xE5/\xBB\xA1\xA9\xFA\xA4\xE5\xA5\xF3.txt",  // 繁體中文/說明文件.txt
    "\xB9\xCF\xA4\xF9.jpg"};                                           // 圖片.jpg
const std::vector<std::string> kZipSjis = {
    "\x93\xFA\x96{\x8C\xEA/\x82\xD0\x82\xE7\x82\xAA\x82\xC8.txt",  // 日本語/ひらがな.txt
    "\x83J\x83^\x83J\x83i.doc"};                                   // カタカナ.doc
const std::vector<std::string> kZipCp866 = {
    "\x8E\xE2\xE7\xA5\xE2 \xA7\xA0 \xA3\xAE\xA4.doc",  // Отчет за год.doc
    "\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\xAF\xA8\xE1\xEC\xAC\xAE.txt"};  // Документы/письмо.txt
const std::vector<std::string> kZipCp1251 = {
    "\xCE\xF2\xF7\xE5\xF2 \xE7\xE0 \xE3\xEE\xE4.doc",
    "\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/\xEF\xE8\xF1\xFC\xEC\xEE.txt"};
const std::vector<std::string> kZipKoi8 = {
    "\xEF\xD4\xDE\xC5\xD4 \xDA\xC1 \xC7\xCF\xC4.doc",
    "\xE4\xCF\xCB\xD5\xCD\xC5\xCE\xD4\xD9/\xD0\xC9\xD3\xD8\xCD\xCF.txt"};
const std::vector<std::string> kZipCp437 = {"filename_with_\x91o\x86.txt",  // filename_with_æoå.txt
                                            "M\x81ller/Stra\xE1"
                                            "e.txt"};  // Müller/Straße.txt

TEST(NameEncoding, ChoosesOneCodePageForAZipsUnflaggedNames) {
  struct Case {
    std::vector<std::string> unflagged;
    std::string requested, want, first;  // first: the first name as read with want
  };
  const std::vector<Case> cases = {
      {kZipGbk, "", "GBK", "资料/图片/照片.jpg"},
      // Alone, the valid-UTF-8-by-chance name still reads as Chinese rather than "ͼƬ".
      {{"\xCD\xBC\xC6\xAC.jpg"}, "", "GBK", "图片.jpg"},
      {kZipBig5, "", "Big5", "繁體中文/說明文件.txt"},
      {kZipSjis, "", "Shift_JIS", "日本語/ひらがな.txt"},
      {kZipCp866, "", "CP866", "Отчет за год.doc"},
      {kZipCp1251, "", "CP1251", "Отчет за год.doc"},
      {kZipKoi8, "", "KOI8-R", "Отчет за год.doc"},
      {kZipCp437, "", "CP437", "filename_with_æoå.txt"},
      // UTF-8 names without the flag stay UTF-8.
      {{"中文/说明.txt", "日本語.txt"}, "", "UTF-8", "中文/说明.txt"},
      {{}, "", "UTF-8", ""},
      // A choice is taken as given.
      {kZipGbk, "Big5", "Big5", ""},
  };
  for (const auto& c : cases) {
    const std::string got = chooseZipNameEncoding(c.unflagged, c.requested);
    EXPECT_EQ(got, c.want) << (c.unflagged.empty() ? "" : c.unflagged.front());
    if (!c.first.empty()) {
      EXPECT_EQ(showLegacyName(c.unflagged.front(), got).text, c.first) << got;
    }
  }
}

TEST(NameEncoding, ReadsEveryPartOfALegacyNameAndAgreesWithTheListingOnBrokenBytes) {
  // showName keeps a part that is valid UTF-8; a legacy name has every part read.
  EXPECT_EQ(showName(kZipGbk.front(), "GBK").text, "资料/ͼƬ/照片.jpg");
  ShownName s = showLegacyName(kZipGbk.front(), "GBK");
  EXPECT_EQ(s.text, "资料/图片/照片.jpg");
  EXPECT_TRUE(s.decoded);
  // Bytes that read as nothing: one U+FFFD per broken sequence, as the listing writes them.
  for (const std::string raw :
       {"\xE4\xB8.txt", "\xFF\xFE", "a\xF0\x9F\x98", "\xC3(\xED\xA0\x80", "\xE4\xB8\xAD\x80\x80"}) {
    std::string json;
    appendJsonString(json, raw);
    EXPECT_EQ("\"" + withReplacement(raw) + "\"", json);
    EXPECT_EQ(showName(raw, "raw").text, withReplacement(raw));
  }
  EXPECT_EQ(withReplacement("\xE4\xB8.txt"), "\xEF\xBF\xBD.txt");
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
  for (const char* ok : {"", "auto", "UTF-8", "GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437",
                         "CP866", "CP1251", "KOI8-R"})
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

namespace tdr {
namespace {

// The detector answers the same pages on every platform: the page whose script the bytes read
// as, else Windows-1252 when that reads them, else nothing.
TEST(NameEncoding, TheDetectorFindsEachScriptsPage) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"\xA4\xA4\xA4\xE5\xB8\xEA\xAE\xC6.txt"}, "Big5"},  // 中文資料
      {{"\x93\xFA\x96{\x8C\xEA\x82\xCC\x83t\x83@\x83"
        "C\x83\x8B.txt"},
       "Shift_JIS"},
      {{"\xC7\xD1\xB1\xB9\xBE\xEE \xB9\xAE\xBC\xAD.txt"}, "EUC-KR"},  // 한국어 문서
      {{"\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0.txt"}, "CP1251"},      // Привет мир
      {{"\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB.doc"}, "CP866"},        // Документы
      {{"caf\xE9 na\xEFve.txt"}, "Windows-1252"},
      // A byte-order mark: UTF-16, which no name is in.
      {{"\xFF\xFE"
        "A"},
       "raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseNameEncoding(c.names, ""), c.want) << c.names[0];
}

}  // namespace
}  // namespace tdr
