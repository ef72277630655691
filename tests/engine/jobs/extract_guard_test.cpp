/*
 * Checks which members are held back from an extraction: encrypted ones when there is no password,
 * and ones that would overwrite a file the job is reading. narrowExtraction takes the listed
 * entries, the chosen names, the place they land and the files from filesReadBy, and gives back
 * the names to extract together with a HeldBack record. The encryption test passes no files being
 * read, so that rule stays out of it, while the identity test creates real files because it
 * compares what is on disk. The last test turns HeldBack records into the messages shown to the
 * user.
 */
#include "engine/jobs/extract_guard.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

ListedEntry file(std::string raw, bool encrypted = false) {
  ListedEntry e;
  e.raw = std::move(raw);
  e.encrypted = encrypted;
  return e;
}
ListedEntry folder(std::string raw) {
  ListedEntry e;
  e.raw = std::move(raw);
  e.folder = true;
  return e;
}

// The stream is a temporary, so the file is written and closed by the end of the statement and can
// be examined right after the call.
void touch(const fs::path& p, const std::string& data = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Encrypted files left out without a password; a folder that holds one is no longer named (its
// name would bring it), its other files are; with the password, or nothing encrypted chosen,
// the names stay as chosen.
TEST(HoldBack, EncryptedFilesWithoutAPasswordAreLeftOutAndTheirFoldersSplit) {
  // "dir" mixes an encrypted and a plain file, "e" holds a plain one, "c" is encrypted and stands
  // alone, and "empty" has no members.
  const std::vector<ListedEntry> entries = {
      folder("dir"), file("dir/a", true), file("dir/b"),   file("c", true),
      folder("e"),   file("e/f"),         folder("empty"),
  };
  struct Case {
    const char* label;
    std::vector<std::string> chosen;
    bool password;
    std::string base;
    std::vector<std::string> names;
    std::vector<std::string> locked;
    // Counts files, not folders: the whole archive with the password gives 4 (dir/a, dir/b, c,
    // e/f), and without it 2 (dir/b, e/f).
    size_t written;
  };
  // The locked names are expected in the order of the archive, not of the choice: choosing "c" and
  // then "dir/a" reports "dir/a" first.
  const std::vector<Case> cases = {
      {"whole archive", {}, false, "", {"dir/b", "e", "e/f", "empty"}, {"dir/a", "c"}, 2},
      {"whole archive with the password", {}, true, "", {}, {}, 4},
      {"a folder holding both", {"dir"}, false, "", {"dir/b"}, {"dir/a"}, 1},
      {"nothing encrypted chosen", {"e", "dir/b"}, false, "", {"e", "dir/b"}, {}, 2},
      {"only encrypted chosen", {"c", "dir/a"}, false, "", {}, {"dir/a", "c"}, 0},
      {"below a base folder", {"dir"}, false, "dir", {"dir/b"}, {"dir/a"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Landing landing{fs::path("/nowhere"), "UTF-8", c.base};
    auto out = narrowExtraction(entries, c.chosen, c.password, landing, {});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->held.locked, c.locked);
    EXPECT_TRUE(out->held.selfNamed.empty());
    EXPECT_EQ(out->held.written, c.written);
    // With nothing locked the choice must come back untouched, so an empty list, which means the
    // whole archive, stays empty. When no file is left to write the names are not compared; the
    // count of 0 is what tells that case from a whole archive.
    if (c.locked.empty()) {
      EXPECT_EQ(out->names, c.chosen);
    } else if (c.written > 0) {
      EXPECT_EQ(out->names, c.names);
    }
  }
  // Stopped before the call, so the result must be no value at all rather than a partial one.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(narrowExtraction(entries, {}, false, {"/nowhere", "UTF-8", ""}, {}, stop.get_token())
                   .has_value());
}

// The archive and the other volumes of its set are the files an extraction reads; a member that
// would land on one of them is left out, found by the file, not by the text of its path.
TEST(HoldBack, WhatTheJobReadsIsFoundByItsIdentity) {
  test::TempDir tmp;
  const fs::path home = tmp.path() / pathFromUtf8("归档");
  // Volume 004 is absent on purpose: the set is followed up to the gap, so 005 is not among the
  // files read. "pack.zip.txt" merely begins like the archive and must not be taken for a part of
  // it.
  for (const char* name : {"set.7z.001", "set.7z.002", "set.7z.003", "set.7z.005", "x.part1.rar",
                           "x.part2.rar", "y.rar", "y.r00", "y.r01", "pack.zip", "pack.zip.txt"})
    touch(home / name, name);
  struct Case {
    const char* archive;
    std::vector<std::string> read;
  };
  for (const Case& c : {Case{"set.7z.001", {"set.7z.001", "set.7z.002", "set.7z.003"}},
                        Case{"x.part1.rar", {"x.part1.rar", "x.part2.rar"}},
                        Case{"y.rar", {"y.rar", "y.r00", "y.r01"}}, Case{"pack.zip", {"pack.zip"}},
                        Case{"missing.zip", {}}}) {
    SCOPED_TRACE(c.archive);
    std::vector<std::string> names;
    for (const auto& r : filesReadBy(home / c.archive)) {
      names.push_back(r.name);
      // The identity is read again through the path and must match the one that filesReadBy
      // recorded.
      EXPECT_EQ(fileIdentity(home / pathFromUtf8(r.name)), r.id);
    }
    EXPECT_EQ(names, c.read);
  }

  const std::vector<ListedEntry> entries = {file("pack.zip"), file("pack.zip.txt"), folder("sub"),
                                            file("sub/pack.zip"), file("sub/set.7z.002")};
  // Just pack.zip is being read here, so the volumes lying in the same folder are ordinary files
  // to this job.
  const auto read = filesReadBy(home / "pack.zip");
  auto whole = narrowExtraction(entries, {}, false, {home, "UTF-8", ""}, read);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->held.selfNamed, std::vector<std::string>{"pack.zip"});
  EXPECT_EQ(whole->names,
            (std::vector<std::string>{"pack.zip.txt", "sub", "sub/pack.zip", "sub/set.7z.002"}));
  // From the folder sub its pack.zip lands on the archive; the archive's own folder reached
  // through "..", too.
  auto below = narrowExtraction(entries, {"sub"}, false, {home, "UTF-8", "sub"}, read);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->held.selfNamed, std::vector<std::string>{"sub/pack.zip"});
  // This member would land on the set.7z.002 made above, but the job does not read that file, so
  // the member stays.
  EXPECT_EQ(below->names, std::vector<std::string>{"sub/set.7z.002"});
  // The folder has to exist, because POSIX resolves ".." by going through it.
  fs::create_directories(home / "deeper");
  auto around =
      narrowExtraction(entries, {"pack.zip"}, false, {home / "deeper" / "..", "UTF-8", ""}, read);
  ASSERT_TRUE(around.has_value());
  // The one chosen member was held back, so nothing remains to be written.
  EXPECT_EQ(around->held.written, 0u);
  // Elsewhere nothing is the archive.
  auto elsewhere = narrowExtraction(entries, {}, false, {tmp.path(), "UTF-8", ""}, read);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->held.any());
  EXPECT_TRUE(elsewhere->names.empty()) << "the whole archive, as chosen";
}

TEST(HoldBack, TheWordsSayWhatWasWrittenAndWhatWasLeft) {
  HeldBack held;
  EXPECT_EQ(lockedText(held), "");
  EXPECT_EQ(selfNamedText(held), "");
  // The record is built up in steps, and each expectation sees the fields set before it. With
  // nothing written yet, the message asks for the password and lists no names.
  held.locked = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(lockedText(held), "此归档已加密，需要输入密码");
  held.written = 12;
  // The count gives all 6 files, but only the first five are named and the ellipsis stands for the
  // rest.
  EXPECT_EQ(lockedText(held), "已解压 12 个文件；6 个加密文件需要密码: a、b、c、d、e……");
  held.selfNamed = {"pack.zip"};
  EXPECT_EQ(selfNamedText(held),
            "（跳过 1 个文件：写到目标位置会覆盖正在读取的归档本身: pack.zip）");
}

}  // namespace
}  // namespace tdr
