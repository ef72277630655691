// The one detector of names' encodings, over name sets in each encoding as archives of each
// format hold them: right wherever the bytes decide, the user's language (Chinese) only where
// they don't.
#include <gtest/gtest.h>

#include "engine/read/name_encoding.h"

namespace tdr {
namespace {

struct Case {
  const char* what;
  std::vector<std::string> names;  // as the archiver lists them
  bool legacy;                     // every name in the archive's code page (zip, cab, lzh)
  std::string want;                // the page chosen
  std::string first;               // the first name as shown with it
};

std::string choose(const Case& c) {
  return c.legacy ? chooseZipNameEncoding(c.names, "") : chooseNameEncoding(c.names, "");
}

std::string shown(const Case& c, const std::string& encoding) {
  return (c.legacy ? showLegacyName(c.names.front(), encoding)
                   : showName(c.names.front(), encoding))
      .text;
}

TEST(NameDetector, EachEncodingWhereTheBytesDecide) {
  const std::vector<Case> cases = {
      // The archiver lists a cab's and an lzh's names with each 0x5C made "/": the second
      // byte of 表 (95 5C) among them.
      {"Shift_JIS cab",
       {"\x95//\x82\xBE\x82\xE6/\x8A\xBF\x8E\x9A.txt"},
       true,
       "Shift_JIS",
       "表/だよ/漢字.txt"},
      {"Shift_JIS lzh",
       {"\x95//\x82\xBE\x82\xE6/\x8A\xBF\x8E\x9A.txt", "\x8E\x91\x97\xBF/x"},
       true,
       "Shift_JIS",
       "表/だよ/漢字.txt"},
      // An lzh with UTF-16 names in its extended header: the archiver lists the Shift_JIS name.
      {"UTF-16 lzh",
       {"\x83"
        "e\x83X\x83g"},
       true,
       "Shift_JIS",
       "テスト"},
      {"GBK zip",
       {"\xD6\xD0\xCE\xC4\xC4\xBF\xC2\xBC/\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE.txt"},
       true,
       "GBK",
       "中文目录/测试文件.txt"},
      {"Big5 zip",
       {"\xC1"
        "c\xC5\xE9\xA4\xA4\xA4\xE5/\xB4\xFA\xB8\xD5\xB3\xF8\xA7i.txt"},
       true,
       "Big5",
       "繁體中文/測試報告.txt"},
      {"EUC-KR zip",
       {"\xC7\xD1\xB1\xB9\xBE\xEE \xB9\xAE\xBC\xAD.txt"},
       true,
       "EUC-KR",
       "한국어 문서.txt"},
      {"Windows-1251 zip", {"\xCF\xF0\xE8\xE2\xE5\xF2.txt"}, true, "CP1251", "Привет.txt"},
      {"CP437 zip",
       {"\x9A"
        "ber.txt"},
       true,
       "CP437",
       "Über.txt"},
      {"CP866 cpio", {"\x8F\x90\x88\x82\x85\x92"}, false, "CP866", "ПРИВЕТ"},
      {"KOI8-R cpio", {"\xF0\xF2\xE9\xF7\xE5\xF4"}, false, "KOI8-R", "ПРИВЕТ"},
      {"EUC-JP cpio", {"\xB4\xC1\xBB\xFA.txt"}, false, "EUC-JP", "漢字.txt"},
      {"EUC-JP cpio, kana",
       {"\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xD5\xA5\xA1\xA5\xA4\xA5\xEB.txt"},
       false,
       "EUC-JP",
       "日本語のファイル.txt"},
      {"Latin-1 tar",
       {"umlauts-\xC4\xD6\xDC\xE4\xF6\xFC\xDF"},
       false,
       "Windows-1252",
       "umlauts-ÄÖÜäöüß"},
      {"Windows-1251 tar",
       {"\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/\xEF\xE8\xF1\xFC\xEC\xEE.txt"},
       false,
       "CP1251",
       "Документы/письмо.txt"},
      {"GBK tar",
       {"\xD6\xD0\xCE\xC4\xC4\xBF\xC2\xBC/\xB2\xE2\xCA\xD4.txt"},
       false,
       "GBK",
       "中文目录/测试.txt"},
      {"Shift_JIS tar",
       {"\x8E\x91\x97\xBF/\x90\xE0\x96\xBE\x8F\x91.txt"},
       false,
       "Shift_JIS",
       "資料/説明書.txt"},
  };
  for (const auto& c : cases) {
    const std::string got = choose(c);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(shown(c, got), c.first) << c.what;
  }
}

TEST(NameDetector, TheUsersLanguageWhereTheBytesDontDecide) {
  const std::vector<Case> cases = {
      // 你好 in GBK reads in Big5 and EUC-KR too, as rarer characters.
      {"valid in several", {"\xC4\xE3\xBA\xC3.txt"}, false, "GBK", "你好.txt"},
      {"valid in several, zip", {"\xC4\xE3\xBA\xC3.txt"}, true, "GBK", "你好.txt"},
      {"one character", {"\xD6\xD0"}, false, "GBK", "中"},
      {"one character, zip", {"\xD6\xD0"}, true, "GBK", "中"},
      // One Latin letter: a zip's own page for a zip, Windows-1252 for a tar.
      {"one letter, zip", {"\x82.txt"}, true, "CP437", "é.txt"},
      {"one letter, tar", {"caf\xE9.txt"}, false, "Windows-1252", "café.txt"},
      // Bytes that no page reads as text are kept as bytes, never guessed.
      {"nothing reads", {"\x80\xFF\x80"}, false, "raw", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string got = choose(c);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(shown(c, got), c.first) << c.what;
  }
}

// A "/" after a lead byte is a "\" the archiver turned into a separator; one after a whole
// character is a separator. Only the pages whose second bytes include 0x5C are read so.
TEST(NameDetector, GivesBackTheBackslashesTheArchiverMadeSeparators) {
  EXPECT_EQ(showName("\x95//\x82\xBE", "Shift_JIS").text, "表/だ");
  EXPECT_EQ(showName("\x95/\x8E\xA6.txt", "Shift_JIS").text, "表示.txt");
  EXPECT_EQ(showName("\x82\xA0/\x82\xA2", "Shift_JIS").text, "あ/い");
  // GBK: 琝 is AC 5C.
  EXPECT_EQ(showName("\xAC/.txt", "GBK").text, "琝.txt");
  // EUC pages have no such second byte: the "/" stays, and the cut name doesn't read.
  EXPECT_FALSE(showName("\xB4/\xC1", "EUC-JP").decoded);
  // The folder the archiver made of a Shift_JIS name's first byte reads as its character; a
  // cut GBK name stays unread.
  EXPECT_EQ(decodeName("\x95", "Shift_JIS"), "表");
  EXPECT_EQ(decodeName("\xD6\xD0\xCE", "GBK"), std::nullopt);
}

}  // namespace
}  // namespace tdr
