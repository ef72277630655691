#include "engine/jobs/extract_plan.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>
#include <stop_token>
#include <thread>

#include "base/utf8_path.h"
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"
#include "tasks/pause.h"
#include "tests/engine/fixtures.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

std::vector<std::string> paths(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.raw + (e.folder ? "/" : ""));
  return out;
}

TEST(ListedEntries, LeadingArchiveRecordsAreNoEntries) {
  struct Case {
    const char* listing;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Path = a.zip\nType = zip\n\n----------\nPath = d\nFolder = +\n\nPath = d/f\nFolder = -\n",
       {"d/", "d/f"}},
      // A tarball: the compressed layer, then the tarball as its one entry.
      {"Path = a.tar.gz\nType = gzip\n\n----------\nPath = a.tar\nSize = 10\n", {"a.tar"}},
      // A volume set: the split, the inner archive's name, the inner archive.
      {"Path = v.7z.001\nType = Split\n----\nPath = v.7z\nSize = 3\n--\nPath = v.7z\nType = 7z\n\n"
       "----------\nPath = r.bin\nAttributes = A -rw-r--r--\n\nPath = s\nAttributes = D "
       "drwxr-xr-x\n",
       {"r.bin", "s/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(listedEntries(parseListSLT(c.listing))), c.want) << c.listing;
    EXPECT_EQ(paths(listedEntriesOf(c.listing).entries), c.want) << c.listing;
  }
}

// The entries read straight from the text are those of the listing's records, field by field,
// on every captured listing (comments that look like listings, CR LF, names ending in white
// space, encrypted and plain members) and on the shapes above.
TEST(ListedEntries, ReadFromTheTextAsFromTheRecords) {
  const std::vector<std::string> listings = {"list-comment-blank-lines-7zz2602.txt",
                                             "list-comment-braces-only-7zz2602.txt",
                                             "list-comment-crlf-7zz2602.txt",
                                             "list-comment-listing-like-7zz2602.txt",
                                             "list-comment-no-members-7zz2602.txt",
                                             "list-comment-one-line-7zz2602.txt",
                                             "list-encrypted-7zz2602.txt",
                                             "list-mixed-encryption-7zz2603.txt",
                                             "list-plain-7zz2602.txt",
                                             "list-trailing-white-space-7zz2603.txt",
                                             "list-zip-7zz2602.txt"};
  size_t compared = 0;
  for (const auto& name : listings) {
    SCOPED_TRACE(name);
    const std::string text = test::fixture(name);
    const ojson records = parseListSLT(text);
    const std::vector<ListedEntry> want = listedEntries(records);
    const ListedText got = listedEntriesOf(text);
    ASSERT_EQ(got.entries.size(), want.size());
    compared += want.size();
    for (size_t i = 0; i < want.size(); ++i) {
      const ListedEntry &g = got.entries[i], &w = want[i];
      EXPECT_EQ(g.raw, w.raw);
      EXPECT_EQ(g.folder, w.folder) << w.raw;
      EXPECT_EQ(g.legacy, w.legacy) << w.raw;
      EXPECT_EQ(g.encrypted, w.encrypted) << w.raw;
      EXPECT_EQ(g.size, w.size) << w.raw;
      EXPECT_EQ(g.crc, w.crc) << w.raw;
      EXPECT_EQ(g.absoluteLink, w.absoluteLink) << w.raw;
    }
    std::vector<std::string> types;
    for (size_t i = 0; i < records.size() && i < 3; ++i)
      if (records[i].contains("Type")) types.push_back(records[i]["Type"].get<std::string>());
    EXPECT_EQ(got.archiveTypes, types);
  }
  EXPECT_GT(compared, 20u);
}

TEST(PasswordTrial, ASmallEncryptedFileTheExtractionReachesFirst) {
  const std::string big = std::to_string(kPasswordTrialMax + 1);
  const std::string solid7z =
      "Path = s.7z\nType = 7z\n\n----------\nPath = d\nAttributes = D\nEncrypted = -\n\n"
      "Path = d/big\nSize = 900\nEncrypted = +\nBlock = 0\n\n"
      "Path = d/small\nSize = 3\nEncrypted = +\nBlock = 0\n\n"
      "Path = e/next\nSize = 50\nEncrypted = +\nBlock = 1\n\n"
      "Path = e/tail\nSize = 1\nEncrypted = +\nBlock = 1\n";
  const std::string zip =
      "Path = z.zip\nType = zip\n\n----------\nPath = plain\nSize = 1\nEncrypted = -\n\n"
      "Path = a\nSize = 40\nEncrypted = +\n\nPath = b\nSize = 0\nEncrypted = +\n\n"
      "Path = c\nSize = 7\nEncrypted = +\n";
  const auto huge = [&](const char* type) {
    return std::string("Path = h\nType = ") + type + "\n\n----------\nPath = x\nSize = " + big +
           "\nEncrypted = +\n";
  };
  struct Case {
    const char* what;
    std::string listing;
    std::vector<std::string> chosen;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"7z: the smallest file that starts a block", solid7z, {}, "e/next"},
      {"7z: chosen, one that starts a block", solid7z, {"d"}, "d/big"},
      {"7z: chosen, none starts a block: the first", solid7z, {"e/tail", "d/small"}, "d/small"},
      {"zip: the smallest encrypted file with data", zip, {}, "c"},
      {"zip: only what is chosen", zip, {"a", "plain"}, "a"},
      {"nothing encrypted chosen", zip, {"plain"}, std::nullopt},
      {"a folder's name is no prefix of a sibling's", zip, {"ab"}, std::nullopt},
      {"too large to try outside RAR", huge("7z"), {}, std::nullopt},
      {"RAR is tried whatever the size", huge("Rar5"), {}, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passwordTrialEntry(parseListSLT(c.listing), c.chosen), c.want) << c.what;
  }
}

TEST(RawNames, ChosenPathsMapBackToTheArchiversNames) {
  const std::vector<ListedEntry> entries = {{"\xD6\xD0\xCE\xC4.txt", false},
                                            {"\xCE\xC4/\xCE\xC4.txt", false},
                                            {"plain/x.txt", false},
                                            {"plain", true}};
  struct Case {
    std::vector<std::string> chosen;
    std::string encoding;
    std::vector<std::string> want;  // empty: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"中文.txt", "plain"}, "GBK", {"\xD6\xD0\xCE\xC4.txt", "plain"}, ""},
      // A folder known only by its members, named converted or by its bytes, chosen twice.
      {{"文", "\xCE\xC4"}, "GBK", {"\xCE\xC4"}, ""},
      // Shown with U+FFFD when not read: the page sends back what it was shown.
      {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
       "raw",
       {"\xD6\xD0\xCE\xC4.txt"},
       ""},
      {{"plain/x.txt", "plain/y.txt"}, "GBK", {}, "归档中没有: plain/y.txt"},
      // A prefix of a name is no folder.
      {{"pla"}, "GBK", {}, "归档中没有: pla"},
      {{""}, "GBK", {}, "归档中没有: "},
  };
  for (const auto& c : cases) {
    auto got = rawNamesOf(entries, c.chosen, c.encoding);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(BaseFolder, TheFolderViewedIsFoundAndEveryChoiceMustLieInIt) {
  const std::vector<ListedEntry> entries = {{"\xCF\xEE\xC4\xBF/a.txt", false, true},
                                            {"docs", true},
                                            {"docs/x.txt", false},
                                            {"note.txt", false},
                                            {"../up/y.txt", false},
                                            {"./here/z.txt", false}};
  struct Case {
    std::vector<std::string> chosen;
    std::string base, want, error;
  };
  const Case cases[] = {
      // a folder without an entry of its own, named in the listing's encoding
      {{"项目/a.txt"}, "项目", "\xCF\xEE\xC4\xBF", ""},
      {{"docs/x.txt", "docs"}, "docs/", "docs", ""},
      {{"docs/x.txt"}, "", "", ""},
      {{"note.txt"}, "docs", "", "所选项不在文件夹“docs”中: note.txt"},
      // a name that only begins like the folder is outside it
      {{"docsx/x.txt"}, "docs", "", "所选项不在文件夹“docs”中: docsx/x.txt"},
      {{"note.txt"}, "note.txt", "", "不是文件夹: note.txt"},
      {{}, "none", "", "归档中没有: none"},
      // never a place outside the staging folder
      {{"../up/y.txt"}, "../up", "", "无法按此文件夹解压: ../up"},
      {{"./here/z.txt"}, "./here", "", "无法按此文件夹解压: ./here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ExtractReq req;
    req.Entries = c.chosen;
    req.Base = c.base;
    auto got = baseFolderOf(entries, req, "GBK");
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }

  // The names flagged UTF-8 are then looked up from the folder.
  ExtractJob job;
  job.names.utf8Paths = {"docs", "docs/说明.txt", "docsx/b.txt", "top.txt"};
  stageBelowBase(job, "docs");
  EXPECT_EQ(job.stagedBase, "docs");
  EXPECT_EQ(job.names.utf8Paths, (std::unordered_set<std::string>{"说明.txt"}));
}

TEST(ListedEntries, AZipSaysPerEntryWhetherItsNameIsUtf8) {
  const std::string listing =
      "Path = a.zip\nType = zip\n\n----------\n"
      "Path = \xCD\xBC\xC6\xAC.jpg\nCharacteristics = \nSize = 5\n\n"     // flagless
      "Path = 中文.txt\nCharacteristics = UTF8 Descriptor\nSize = 1\n\n"  // the flag
      "Path = 说明.txt\nCharacteristics = up\n\n"                         // a Unicode path
      "Path = plain.txt\n\n";
  const std::vector<ListedEntry> e = listedEntries(parseListSLT(listing));
  ASSERT_EQ(e.size(), 4u);
  EXPECT_TRUE(e[0].legacy);
  EXPECT_EQ(e[0].size, 5);
  EXPECT_FALSE(e[1].legacy);
  EXPECT_FALSE(e[2].legacy);
  EXPECT_FALSE(e[3].legacy);  // ASCII reads the same in every page
  EXPECT_EQ(e[3].size, -1);
  EXPECT_EQ(chooseEncodingFor(e, ""), "GBK");
  EXPECT_EQ(shownPath(e[0], "GBK"), "图片.jpg");
  EXPECT_EQ(shownPath(e[1], "GBK"), "中文.txt");
  // Another format's names that are valid UTF-8 stay as they are.
  const std::vector<ListedEntry> seven = listedEntries(
      parseListSLT("Path = a.7z\nType = 7z\n\n----------\nPath = \xCD\xBC\xC6\xAC.jpg\n\n"));
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_FALSE(seven[0].legacy);
  EXPECT_EQ(chooseEncodingFor(seven, ""), "UTF-8");
}

TEST(RawNames, LegacyNamesBrokenBytesAndCancel) {
  std::vector<ListedEntry> entries = {{"\xD7\xCA\xC1\xCF/\xCD\xBC\xC6\xAC/a.jpg", false, true},
                                      {"\xFF\xE4\xB8.txt", false, false}};
  // The folder 资料/图片 exists only through its member, and 图片 is valid UTF-8 by chance.
  // Bytes that don't read: one U+FFFD per broken sequence, as the listing shows them.
  auto got = rawNamesOf(entries, {"资料/图片", "\xEF\xBF\xBD\xEF\xBF\xBD.txt"}, "GBK");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got,
            (std::vector<std::string>{"\xD7\xCA\xC1\xCF/\xCD\xBC\xC6\xAC", "\xFF\xE4\xB8.txt"}));
  // A cancel stops the planning.
  std::stop_source stop;
  stop.request_stop();
  got = rawNamesOf(entries, {"资料/图片"}, "GBK", stop.get_token());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "已取消");
}

namespace fs = std::filesystem;

class Staging : public ::testing::Test {
 protected:
  static void write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  test::TempDir tmp;
  fs::path root = tmp.path();
};

#ifndef _WIN32
// Names of raw bytes and symbolic links in the staging folder, and process ids: the POSIX side.
TEST_F(Staging, NamesReadPerArchiveLinksFollowAndACancelSaysWhatWasPlaced) {
  const fs::path dest = root / "out";
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value()) << staging.error();
  // 资料/图片/a.jpg without the flag; 中文.txt with it (its bytes are UTF-8).
  write(*staging / "\xD7\xCA\xC1\xCF/\xCD\xBC\xC6\xAC/a.jpg", "a");
  write(*staging / "中文.txt", "u");
  // An absolute link into the staging folder, as the archiver writes one.
  fs::create_symlink(*staging / "中文.txt", *staging / "link");
  StagedNames names;
  names.encoding = "GBK";
  names.wholeArchive = true;
  names.utf8Paths = {"中文.txt"};
  auto moved = moveIntoPlace(*staging, dest, names, true, MoveLimits{});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->placed, 5u);  // 2 folders, 2 files, 1 link
  std::ifstream in(dest / "资料/图片/a.jpg");
  EXPECT_TRUE(in.good());
  EXPECT_TRUE(fs::exists(dest / "中文.txt"));
  EXPECT_EQ(fs::read_symlink(dest / "link"), fs::absolute(dest / "中文.txt").lexically_normal());

  // A cancel before the moves: nothing is placed, and the error says so.
  fs::remove_all(*staging);
  staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value());
  write(*staging / "x.txt", "x");
  std::stop_source stop;
  stop.request_stop();
  moved = moveIntoPlace(*staging, dest, names, true, MoveLimits{stop.get_token(), nullptr});
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "已取消（已放入解压目录 0 项，其余未放入）");
  EXPECT_FALSE(fs::exists(dest / "x.txt"));
}

#endif

TEST_F(Staging, APausedJobsMovesWaitAndACancelEndsThem) {
  const fs::path dest = root / "out";
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value());
  write(*staging / "a.txt", "a");
  PauseControl pause;
  pause.pause();
  std::stop_source stop;
  std::expected<MoveReport, std::string> moved;
  std::thread mover([&] {
    moved = moveIntoPlace(*staging, dest, StagedNames{"GBK"}, true,
                          MoveLimits{stop.get_token(), &pause});
  });
  stop.request_stop();
  mover.join();
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "已取消（已放入解压目录 0 项，其余未放入）");
  EXPECT_TRUE(fs::exists(*staging / "a.txt"));
  EXPECT_FALSE(fs::exists(dest / "a.txt"));
  // Resumed, the moves go through.
  pause.resume();
  moved = moveIntoPlace(*staging, dest, StagedNames{"GBK"}, true, MoveLimits{{}, &pause});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_TRUE(fs::exists(dest / "a.txt"));
}

#ifndef _WIN32

TEST_F(Staging, FoldersLeftByAnEndedProcessGoWhenTheDestinationIsUsedAgain) {
  const fs::path dest = root / "out";
  // The id of a process that has ended.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path left = dest / (".tdr-extract-" + std::to_string(child) + "-abcdef");
  const fs::path mine = dest / (".tdr-extract-" + std::to_string(::getpid()) + "-abcdef");
  const fs::path other = dest / ".tdr-extract-notmine";
  write(left / "big.bin", "left behind");
  write(mine / "f", "a running job's");
  write(other / "f", "not ours to judge");
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value()) << staging.error();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(mine / "f"));
  EXPECT_TRUE(fs::exists(other / "f"));
  EXPECT_TRUE(
      staging->filename().string().starts_with(".tdr-extract-" + std::to_string(::getpid()) + "-"));
}
#endif

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

namespace fs = std::filesystem;

TEST(Crc32, KnownValuesWholeAndInPieces) {
  EXPECT_EQ(crc32Of("", 0), 0u);
  EXPECT_EQ(crc32Of("123456789", 9), 0xCBF43926u);
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over";
  EXPECT_EQ(crc32Of(text.data(), 43), 0x414FA339u);
  for (size_t cut = 0; cut <= text.size(); ++cut)
    EXPECT_EQ(crc32Of(text.data() + cut, text.size() - cut, crc32Of(text.data(), cut)),
              crc32Of(text.data(), text.size()))
        << cut;
}

TEST(NamedInErrors, TheLastPartOfEachErrorLine) {
  EXPECT_EQ(namedInErrors("ERROR: Data Error : d/a.txt\nERROR: CRC Failed : b.txt\r\n"
                          "WARNING: x : c.txt\nSystem ERROR:\nerrno=28 : e\n"
                          "ERROR: errno=28 : No space left on device : /o/z.bin\n"),
            (std::vector<std::string>{"d/a.txt", "b.txt", "/o/z.bin"}));
  EXPECT_TRUE(namedInErrors("Everything is Ok\n").empty());
}

// A failed extraction's staging folder sorted: only what is provably whole stays.
TEST(KeepWholeFiles, SizeCrcTimeAndErrorsDecide) {
  test::TempDir tmp;
  const fs::path s = tmp.path() / "staging";
  auto write = [&](const std::string& rel, const std::string& data) {
    fs::create_directories((s / pathFromUtf8(rel)).parent_path());
    std::ofstream(s / pathFromUtf8(rel), std::ios::binary) << data;
  };
  auto entry = [](std::string raw, int64_t size, std::optional<uint32_t> crc, bool folder = false) {
    ListedEntry e;
    e.raw = std::move(raw);
    e.size = size;
    e.crc = crc;
    e.folder = folder;
    return e;
  };
  const auto crc = [](const std::string& d) { return crc32Of(d.data(), d.size()); };
  write("whole.txt", "whole");
  write("d/short.bin", "half");              // listed longer
  write("d/e/wrongcrc.txt", "other");        // same size, other bytes
  write("named.txt", "named");               // the archiver named it in an error
  write("tar/old.txt", "old");               // no CRC, time set by the archiver
  write("tar/new.txt", "new");               // no CRC, still being written
  write("empty.txt", "");                    // listed empty
  write("noise.txt", "");                    // listed with data: a wrong password's
  fs::create_directories(s / "kept-empty");  // an empty folder of the archive
  fs::create_directories(s / "begun");       // made for a file never written
  const auto past = fs::last_write_time(s / "whole.txt") - std::chrono::hours(1);
  fs::last_write_time(s / "tar/old.txt", past - std::chrono::hours(1));
  const std::vector<ListedEntry> entries = {
      entry("whole.txt", 5, crc("whole")),        entry("d/short.bin", 8, std::nullopt),
      entry("d/e/wrongcrc.txt", 5, crc("right")), entry("named.txt", 5, crc("named")),
      entry("tar/old.txt", 3, std::nullopt),      entry("tar/new.txt", 3, std::nullopt),
      entry("empty.txt", 0, std::nullopt),        entry("noise.txt", 9, crc("some data")),
      entry("kept-empty", 0, std::nullopt, true), entry("begun", 0, std::nullopt, true),
      entry("begun/x.bin", 4, std::nullopt),
  };
  const KeptFiles kept = keepWholeFiles(s, entries, {"named.txt"}, past);
  EXPECT_EQ(kept.whole, 3u);
  EXPECT_EQ(kept.removed, 5u);
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(s); it != fs::recursive_directory_iterator();
       ++it)
    left.push_back(genericUtf8Of(it->path().lexically_relative(s)));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"empty.txt", "kept-empty", "tar", "tar/old.txt",
                                            "whole.txt"}));
}

}  // namespace
}  // namespace tdr
