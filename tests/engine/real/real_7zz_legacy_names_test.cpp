// Extracting archives whose names are in a legacy code page, and chosen entries, against the
// installed 7zz.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "tests/engine/real/legacy_zip.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RealEngine;
using test::writeFile;
using Names = std::vector<std::string>;

// Everything under dir, relative, folders with a trailing "/", sorted.
Names tree(const fs::path& dir) {
  Names names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    names.push_back(rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kGbkShort = "\xD6\xD0\xCE\xC4.txt";                              // 中文.txt
const std::string kGbkFolder = "\xCE\xC4\xBC\xFE\xBC\xD0/";                        // 文件夹/
const std::string kGbkLong = kGbkFolder + "\xCB\xB5\xC3\xF7\xCE\xC4\xB5\xB5.txt";  // 说明文档.txt

class LegacyNames : public RealEngine {
 protected:
  ojson extract(ojson req) {
    if (req.is_null()) req = ojson::object();
    req["archive"] = req.value("archive", str("a.zip"));
    req["dest"] = req.value("dest", str("out"));
    return runJob("TdrExtract", ojson::array({req}));
  }
};

TEST_F(LegacyNames, NamesOfEachCodePageArriveInUtf8) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string encoding;  // the page's choice; empty: detected
    Names want;
  };
  const std::vector<Case> cases = {
      {{{"plain.txt", "p"}, {kGbkShort, "short"}, {kGbkFolder, ""}, {kGbkLong, "long"}},
       "",
       {"plain.txt", "中文.txt", "文件夹/", "文件夹/说明文档.txt"}},
      {{{"\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5.txt", "big5"}}, "Big5", {"繁體中文.txt"}},
      {{{"\x93\xFA\x96\x7B\x8C\xEA.txt", "sjis"}}, "Shift_JIS", {"日本語.txt"}},
      {{{"M\x81ller/Stra\xE1"
         "e.txt",
         "cp437"}},
       "CP437",
       {"Müller/", "Müller/Straße.txt"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(path("out"));
    test::writeLegacyZip(path("a.zip"), c.entries);
    ojson t = extract({{"name_encoding", c.encoding}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "解压完成: " + str("out")) << toJsonText(t);
    // Exactly the converted names: no staging folder, no raw twin.
    EXPECT_EQ(tree(path("out")), c.want) << c.encoding;
    const auto& [raw, data] = c.entries.back();
    const std::string last = c.want.back();
    EXPECT_EQ(readFile(path("out") / last), data) << last;
  }
  // The listing reads the names the same way when asked; left to itself it tries GBK first,
  // which reads these bytes too.
  ojson listed = call("TdrListArchiveAs", ojson::array({str("a.zip"), "", "CP437"}));
  EXPECT_EQ(listed["entries"][1]["Path"], "Müller/Straße.txt");
  EXPECT_EQ(listed["summary"]["name_encoding"], "CP437");
  EXPECT_EQ(listed["summary"]["name_encoding_auto"], false);
  // Left to itself, no East-Asian or Cyrillic page reads these as text: the zip standard's own.
  ojson guessed = call("TdrListArchive", ojson::array({str("a.zip"), ""}));
  EXPECT_EQ(guessed["summary"]["name_encoding"], "CP437");
}

// Zips as other systems' tools write them, the code page found from all unflagged names
// together: the listing, the extraction and a chosen entry agree.
TEST_F(LegacyNames, EachZipCodePageIsFoundFromAllItsNames) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;  // the last one is chosen
    std::set<std::string> utf8;                                // entries with the flag
    std::string encoding;
    Names want;  // the extracted tree
  };
  const std::vector<Case> cases = {
      // 图片 (CD BC C6 AC) is valid UTF-8 by chance; 说明 beside it with the flag stays.
      {{{"\xD7\xCA\xC1\xCF/\xCD\xBC\xC6\xAC/\xD5\xD5\xC6\xAC.jpg", "photo"},
        {"说明.txt", "flagged"},
        {"\xCD\xBC\xC6\xAC.png", "chance"}},
       {"说明.txt"},
       "GBK",
       {"图片.png", "说明.txt", "资料/", "资料/图片/", "资料/图片/照片.jpg"}},
      {{{"\xC1"
         "c\xC5\xE9\xA4\xA4\xA4\xE5/\xBB\xA1\xA9\xFA.txt",
         "big5"},
        {"\xB9\xCF\xA4\xF9.jpg", "pic"}},
       {},
       "Big5",
       {"圖片.jpg", "繁體中文/", "繁體中文/說明.txt"}},
      {{{"\x93\xFA\x96{\x8C\xEA/\x82\xD0\x82\xE7\x82\xAA\x82\xC8.txt", "kana"},
        {"\x83J\x83^\x83J\x83i.doc", "kata"}},
       {},
       "Shift_JIS",
       {"カタカナ.doc", "日本語/", "日本語/ひらがな.txt"}},
      {{{"\x84\xAE\xAA\xE3\xAC\xA5\xAD\xE2\xEB/\xAF\xA8\xE1\xEC\xAC\xAE.txt", "letter"},
        {"\x8E\xE2\xE7\xA5\xE2 \xA7\xA0 \xA3\xAE\xA4.doc", "report"}},
       {},
       "CP866",
       {"Документы/", "Документы/письмо.txt", "Отчет за год.doc"}},
      {{{"filename_with_\x91o\x86.txt", "latin"}, {"M\x81ller.txt", "umlaut"}},
       {},
       "CP437",
       {"Müller.txt", "filename_with_æoå.txt"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(path("out"));
    fs::remove_all(path("one"));
    test::writeLegacyZip(path("a.zip"), c.entries, c.utf8);
    ojson listed = call("TdrListArchive", ojson::array({str("a.zip"), ""}));
    ASSERT_EQ(listed["code"], 0) << toJsonText(listed);
    EXPECT_EQ(listed["summary"]["name_encoding"], c.encoding);
    Names shown;
    for (size_t i = listed["summary"]["header_records"]; i < listed["entries"].size(); ++i)
      shown.push_back(listed["entries"][i]["Path"]);
    ojson t = extract({});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(tree(path("out")), c.want) << c.encoding;
    // Every listed name is a file or folder of the extraction.
    for (const auto& p : shown) EXPECT_TRUE(fs::exists(path("out") / p)) << p;
    // The last entry chosen by the name the listing showed.
    t = extract({{"dest", str("one")}, {"entries", {shown.back()}}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(readFile(path("one") / shown.back()), c.entries.back().second) << shown.back();
  }
}

// What the page shows: GBK names found by themselves, in the listing's both shapes.
TEST_F(LegacyNames, ListingsShowGbkNamesConverted) {
  test::writeLegacyZip(path("a.zip"), {{kGbkShort, "short"}, {kGbkFolder, ""}, {kGbkLong, "long"}});
  ojson records = call("TdrListArchive", ojson::array({str("a.zip"), ""}));
  ASSERT_EQ(records["code"], 0) << toJsonText(records);
  EXPECT_EQ(records["summary"]["name_encoding"], "GBK");
  EXPECT_EQ(records["summary"]["name_encoding_auto"], true);
  std::vector<std::string> paths;
  for (size_t i = records["summary"]["header_records"]; i < records["entries"].size(); ++i)
    paths.push_back(records["entries"][i]["Path"]);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"中文.txt", "文件夹", "文件夹/说明文档.txt"}));
  ojson view = call("TdrListArchiveView", ojson::array({str("a.zip"), "", ""}));
  ASSERT_EQ(view["code"], 0) << toJsonText(view);
  EXPECT_EQ(view["summary"]["name_encoding"], "GBK");
  std::vector<std::string> names = view["name"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"中文.txt", "文件夹", "说明文档.txt"}));
}

TEST_F(LegacyNames, MixedNamesCollisionsAndUnreadableBytes) {
  test::writeLegacyZip(
      path("a.zip"),
      {{"中文.txt", "utf8"}, {kGbkShort, "gbk"}, {"\xFF\xFE.bin", "odd"}, {"ok.txt", "ok"}},
      {"中文.txt"});
  ojson t = extract({{"name_encoding", "GBK"}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  // The bytes sort before the UTF-8 name's, so the GBK name reads first and keeps it.
  EXPECT_EQ(tree(path("out")), (Names{"ok.txt", "中文 (2).txt", "中文.txt", "\xFF\xFE.bin"}));
  EXPECT_EQ(readFile(path("out/中文.txt")), "gbk");
  EXPECT_EQ(readFile(path("out/中文 (2).txt")), "utf8");
  const std::string result = t["result"];
  EXPECT_NE(result.find("1 个文件名无法识别，保留原始字节"), std::string::npos) << result;
  EXPECT_NE(result.find("1 个文件名转换后重名，已加序号"), std::string::npos) << result;

  // A zip's names that no other page reads are the zip standard's CP437, which reads any byte.
  test::writeLegacyZip(path("b.zip"), {{"a\xFF\xFE"
                                        "b.bin",
                                        "odd"},
                                       {"ok.txt", "ok"}});
  t = extract({{"archive", str("b.zip")}, {"dest", str("out2")}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(tree(path("out2")), (Names{"a\u00A0■b.bin", "ok.txt"}));
  EXPECT_EQ(t["result"], "解压完成: " + str("out2"));
}

TEST_F(LegacyNames, SkipLeavesTheUtf8TwinAndOverwriteReplacesIt) {
  test::writeLegacyZip(path("a.zip"),
                       {{kGbkShort, "new"}, {kGbkFolder, ""}, {kGbkLong, "new long"}});
  for (const bool overwrite : {false, true}) {
    fs::remove_all(path("out"));
    fs::remove_all(path("elsewhere"));
    writeFile(path("out/中文.txt"), "old");
    // A link where the folder goes: nothing may be written through it.
    fs::create_directories(path("elsewhere"));
    fs::create_directory_symlink(path("elsewhere"), path("out/文件夹"));
    ojson t = extract({{"overwrite", overwrite}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_TRUE(fs::is_empty(path("elsewhere"))) << overwrite;
    if (overwrite) {
      EXPECT_EQ(readFile(path("out/中文.txt")), "new");
      EXPECT_FALSE(fs::is_symlink(path("out/文件夹")));
      EXPECT_EQ(readFile(path("out/文件夹/说明文档.txt")), "new long");
    } else {
      EXPECT_EQ(readFile(path("out/中文.txt")), "old");
      EXPECT_TRUE(fs::is_symlink(path("out/文件夹")));
      EXPECT_EQ(tree(path("out")), (Names{"中文.txt", "文件夹"}));
    }
  }
}

TEST_F(LegacyNames, FoldersMergeAndStagingIsPrivateAndGoneAfterAFailure) {
  // Entries whose bytes no longer match their checksums: listed fine, extraction fails, and
  // what was good is kept exactly as a direct extraction keeps it; what failed its check isn't.
  test::writeLegacyZip(path("a.zip"),
                       {{kGbkShort, "AAAA"}, {"z.txt", "BBBB"}, {kGbkLong, "long"}, {"y", "Y"}}, {},
                       {"z.txt", "y"});
  writeFile(path("out/keep.txt"), "mine");
  ojson t = extract({});
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_NE(t["error"].get<std::string>().find("CRC"), std::string::npos) << toJsonText(t);
  EXPECT_NE(
      t["error"].get<std::string>().find("；已解压 2 个完整的文件，2 个未能完整解压的文件已删除"),
      std::string::npos)
      << toJsonText(t);
  EXPECT_EQ(tree(path("out")), (Names{"keep.txt", "中文.txt", "文件夹/", "文件夹/说明文档.txt"}));
  // The archiver's own extraction leaves the same good files, the same bytes, under the raw
  // names, and the two that failed their check besides.
  ASSERT_NE(
      std::system(
          ("7zz x -y -o'" + str("direct") + "' '" + str("a.zip") + "' >/dev/null 2>&1").c_str()),
      0);
  EXPECT_EQ(tree(path("direct")).size(), tree(path("out")).size() - 1 + 2);
  EXPECT_EQ(readFile(path("out/中文.txt")), readFile(path("direct") / kGbkShort));
  fs::remove_all(path("out"));
  writeFile(path("out/keep.txt"), "mine");

  // Into a folder already there: it merges.
  test::writeLegacyZip(path("b.zip"), {{kGbkFolder, ""}, {kGbkLong, "long"}});
  writeFile(path("out/文件夹/mine.txt"), "mine");
  t = extract({{"archive", str("b.zip")}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(tree(path("out")),
            (Names{"keep.txt", "文件夹/", "文件夹/mine.txt", "文件夹/说明文档.txt"}));
}

TEST_F(LegacyNames, ACancelWhileTheArchiverWritesLeavesNoStagingFolder) {
  // Much data that extracts slowly enough to be caught running, next to a GBK name.
  ASSERT_EQ(std::system(("head -c 256M /dev/zero | 7zz a -tzip -mx1 -si'zeros.bin' '" +
                         str("big.zip") + "' >/dev/null && cd '" + tmp.str() +
                         "' && printf x > ZZ.txt && 7zz a -tzip big.zip ZZ.txt >/dev/null")
                            .c_str()),
            0);
  {
    // The two-byte ASCII name becomes a GBK one of the same length.
    std::string bytes = readFile(path("big.zip"));
    for (size_t at = bytes.find("ZZ.txt"); at != std::string::npos; at = bytes.find("ZZ.txt", at)) {
      bytes.replace(at, 2, "\xD6\xD0");
    }
    writeFile(path("big.zip"), bytes);
  }
  ojson r = call("TdrExtract", ojson::array({{{"archive", str("big.zip")}, {"dest", str("out")}}}));
  ASSERT_EQ(r["code"], 0);
  const std::string id = r["task_id"];
  // Paused as soon as the archiver names what it writes, then cancelled.
  for (int i = 0; i < 5000 && task(id)["detail"].get<std::string>().empty(); ++i) ::usleep(1000);
  call("TdrPauseTask", ojson::array({id}));
  bool staged = false;
  for (const auto& e : fs::directory_iterator(path("out"))) {
    staged = staged || e.path().filename().string().starts_with(".tdr-extract-");
    if (staged) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  EXPECT_TRUE(staged) << toJsonText(task(id));
  call("TdrCancelTask", ojson::array({id}));
  app->tasks.waitIdle();
  EXPECT_EQ(task(id)["status"], "failed");
  // No staging folder stays, and nothing cut short: a file finished before the cancel is whole.
  std::error_code gone;  // nothing kept: the destination it made goes too
  for (const auto& e : fs::directory_iterator(path("out"), gone)) {
    if (e.path().filename() == "中.txt")
      EXPECT_EQ(readFile(e.path()), "x");
    else
      EXPECT_EQ(fs::file_size(e.path()), uint64_t{256} << 20) << e.path();
  }
}

TEST_F(LegacyNames, ChosenEntriesFoldersAndAMissingName) {
  test::writeLegacyZip(path("a.zip"), {{kGbkShort, "short"},
                                       {kGbkLong, "long"},
                                       {"x/a/f.txt", "nested"},
                                       {"a/g.txt", "g"},
                                       {"-dash.txt", "dash"},
                                       {"-q\"uote.txt", "both"},
                                       {"@q\"uote.txt", "at"},
                                       {" padded .txt", "pad"}});
  // A converted folder without an entry of its own, a folder that also names a deeper one,
  // names that can't go in a list file, also ones that look like a switch or a list file: each
  // only what was chosen, with its full path.
  ojson t = extract(
      {{"entries", {"文件夹", "a", "-dash.txt", "-q\"uote.txt", "@q\"uote.txt", " padded .txt"}}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(tree(path("out")), (Names{" padded .txt", "-dash.txt", "-q\"uote.txt", "@q\"uote.txt",
                                      "a/", "a/g.txt", "文件夹/", "文件夹/说明文档.txt"}));

  // Without conversion too (only UTF-8 names chosen from a plain archive).
  test::writeLegacyZip(path("b.zip"), {{"p/q.txt", "q"}, {"r.txt", "r"}});
  t = extract({{"archive", str("b.zip")}, {"dest", str("out2")}, {"entries", {"p/q.txt"}}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(tree(path("out2")), (Names{"p/", "p/q.txt"}));

  t = extract({{"dest", str("out3")}, {"entries", {"中文.txt", "没有.txt"}}});
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档中没有: 没有.txt") << toJsonText(t);
  EXPECT_FALSE(fs::exists(path("out3")));

  ojson r =
      call("TdrExtract",
           ojson::array(
               {{{"archive", str("a.zip")}, {"dest", str("out4")}, {"name_encoding", "latin1"}}}));
  EXPECT_EQ(r["msg"], "不支持的文件名编码: latin1");
}

}  // namespace
}  // namespace tdr
