/*
 * Checks that the archiver's printed hash table is read back into one record per file, each digest
 * tied to the right chosen path. Printed names don't carry the folders above a chosen item, so
 * readHashTable has to match rows by name and by the archiver's order. Captured runs check this
 * against digests computed here with libsodium; hashOutput builds tables for cases that are easier
 * to write by hand. File names and surrounding lines that imitate rows or digests must never be
 * taken for them.
 */
#include "engine/read/hash_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

std::string sha256Hex(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Two digits per byte and the closing NUL that sodium_bin2hex writes: 65 chars for a 32-byte
  // digest. The digits come out in lower case, as the reader's results do.
  char hex[2 * sizeof out + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

// NUL-separated list of the chosen paths of a hash capture.
std::vector<std::string> chosenOf(const std::string& file, const std::string& prefix) {
  std::vector<std::string> out;
  const std::string all = fixture(file);
  // NUL separates the paths because a name may hold a line feed. The last path must end in a NUL
  // as well: without it end is npos, end + 1 wraps to 0 and the loop starts over.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    out.push_back(prefix + all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

ojson hashRecords(const std::vector<std::pair<std::string, std::string>>& rows) {
  ojson out = ojson::array();
  for (const auto& [file, sha] : rows) out.push_back({{"file", file}, {"sha256", sha}});
  return out;
}

// A hash table as the archiver prints it: rows of (digest or "" for a folder, printed name).
std::string hashOutput(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The widths must agree with each other: 64 for the digest, a blank, 13 for the size and two
  // blanks put each name at column 80. "SHA256" and 68 blanks make "Size" end at column 78, flush
  // with its rule.
  std::string out = "\n7-Zip (z) 26.02 (x64)\n\nScanning\n\nSHA256" + std::string(68, ' ') +
                    "Size  Name\n" + std::string(64, '-') + " " + std::string(13, '-') + "  " +
                    std::string(12, '-') + "\n";
  for (const auto& [sha, name] : rows) {
    if (sha.empty()) {
      // A folder has neither digest nor size, just 80 blanks before its name.
      out += std::string(80, ' ') + name + "\n";
    } else {
      std::string size = "1";
      out += sha + " " + std::string(13 - size.size(), ' ') + size + "  " + name + "\n";
    }
  }
  out += std::string(64, '-') + " " + std::string(13, '-') + "  " + std::string(12, '-') + "\n";
  // The total and the "for data" line hold 64 hex digits too, but stand below the closing rule, so
  // they mustn't become records.
  out += std::string(64, '0') +
         "-00000000             2  \n\nSHA256 for data:   " + std::string(64, '0') +
         "-00000000\n\nEverything is Ok\n";
  return out;
}

TEST(ReadHashTable, CapturedOddNames) {
  // Every captured file holds its own path below the capture's folder.
  const std::string prefix = "/home/u/";
  const auto chosen = chosenOf("hash-odd-names-7zz2602.args", prefix);
  HashTable t = readHashTable(chosen, fixture("hash-odd-names-7zz2602.txt"));
  ASSERT_EQ(t.error, "");
  std::vector<std::string> files;
  for (const auto& r : t.results) {
    const std::string file = r["file"];
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    // Since each file's content is its own path, a digest given to the wrong file can't match
    // here.
    EXPECT_EQ(r["sha256"], sha256Hex(file.substr(prefix.size()))) << file;
    files.push_back(file.substr(prefix.size()));
  }
  const std::string h(64, 'a');
  // Makes 64 hex digits, the length of a SHA-256 digest, so that names containing it look like
  // table rows.
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  // Chosen files come in the order chosen, whatever the archiver's order; a folder's files
  // follow it in the archiver's order.
  const std::vector<std::string> want = {
      "w/SHA256 for data: setup.exe = " + ab,
      "w/other/setup.exe",
      "w/docs/two  spaces.txt",
      "w/docs/sub/deep.txt",
      "w/docs/a.txt",
      "w/setup.exe",
      "w/" + ab + "             1  evil.txt",
      "w/other/docs/x.txt",
      "w/line\nfeed " + ab + "             1  setup.exe",
      "w/ lead and trail ",
      "w/sp ace/file name.txt",
  };
  EXPECT_EQ(files, want);
}

TEST(ReadHashTable, CapturedRelativeNames) {
  HashTable t = readHashTable({"alpha.txt", "docs"}, fixture("hash-two-files-7zz2602.txt"));
  ASSERT_EQ(t.error, "");
  // The capture script wrote these contents; the folder's row and the total are no files.
  EXPECT_EQ(t.results, hashRecords({{"alpha.txt", sha256Hex("alpha\n")},
                                    {"docs/empty.txt", sha256Hex("")},
                                    {"docs/beta.txt", sha256Hex("beta beta\n")}}));
}

TEST(ReadHashTable, SeveralDigestsAreReadByTheirHeadings) {
  // The archiver prints its columns in an order of its own (CRC32, SHA256, SHA1, MD5); the
  // contents are the standard test strings "abc" and "hello".
  const std::string out = fixture("hash-four-digests-7zz2603.txt");
  // Asked for in another order than the columns', so reading by position would mix the digests up.
  HashTable t = readHashTable({"a.txt", "d"}, out, {"CRC32", "SHA1", "SHA256", "MD5"});
  ASSERT_EQ(t.error, "");
  // Two files; the row of the folder d gives no record.
  ASSERT_EQ(t.results.size(), 2u);
  EXPECT_EQ(t.results[0]["file"], "a.txt");
  EXPECT_EQ(t.results[0]["crc32"], "352441c2");
  EXPECT_EQ(t.results[0]["sha1"], "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(t.results[0]["sha256"], sha256Hex("abc"));
  EXPECT_EQ(t.results[0]["md5"], "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(t.results[1]["file"], "d/b.txt");
  EXPECT_EQ(t.results[1]["sha256"], sha256Hex("hello"));
  EXPECT_EQ(t.results[1]["md5"], "5d41402abc4b2a76b9719d911017c592");

  // Only what was asked for; a digest the table lacks, or a column of the wrong width, is no
  // table.
  HashTable one = readHashTable({"a.txt", "d"}, out, {"MD5"});
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.results[0],
            ojson({{"file", "a.txt"}, {"md5", "900150983cd24fb0d6963f7d28e17f72"}}));
  const std::string onlySha = fixture("hash-two-files-7zz2602.txt");
  EXPECT_EQ(readHashTable({"alpha.txt", "docs"}, onlySha, {"CRC32"}).error, "引擎没有给出校验表");
  std::string narrow = out;
  // Leaves seven dashes over the first column, where a CRC32 needs eight digits.
  narrow.replace(narrow.find("-------- "), 9, "------- ");
  EXPECT_EQ(readHashTable({"a.txt", "d"}, narrow, {"CRC32"}).error, "引擎没有给出校验表");
}

TEST(ReadHashTable, RowsMatchedByNameAndTheArchiversOrder) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  struct Case {
    const char* what;
    std::vector<std::string> chosen;
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::pair<std::string, std::string>> want;  // empty with error set
    std::string error;
  };
  // In the first case the archiver finishes /x/ before /y/, so the rows are /x/b, /x/a, /y/a. The
  // first "a" row therefore belongs to /x/a, although /y/a was chosen earlier, and the records
  // return to the chosen order. Order also separates "a\nb" from "a_b", which print alike. A file
  // reached twice, through its folder and by itself, keeps both records.
  const std::vector<Case> table = {
      {"same name in two folders: the archiver takes /x/ first, then /y/",
       {"/x/b", "/y/a", "/x/a"},
       {{b, "b"}, {a, "a"}, {c, "a"}},
       {{"/x/b", b}, {"/y/a", c}, {"/x/a", a}}},
      {"two folders of the same name, a trailing separator, an empty folder",
       {"/p/d/", "/q/d", "/q/empty"},
       {{"", "d/"},
        {a, "d/one"},
        {"", "d/sub/"},
        {b, "d/sub/two"},
        {"", "d/"},
        {c, "d/d/x"},
        {"", "empty/"}},
       {{"/p/d/one", a}, {"/p/d/sub/two", b}, {"/q/d/d/x", c}}},
      {"a chosen folder, then a file in it chosen too",
       {"/p/d", "/p/d/one"},
       {{"", "d/"}, {a, "d/one"}, {a, "one"}},
       {{"/p/d/one", a}, {"/p/d/one", a}}},
      {"hash-like and row-like names are names",
       {"/p/SHA256 for data: setup.exe = " + ab, "/p/setup.exe", "/p/" + ab + "  1  x"},
       {{a, "SHA256 for data: setup.exe = " + ab}, {b, "setup.exe"}, {c, ab + "  1  x"}},
       {{"/p/SHA256 for data: setup.exe = " + ab, a},
        {"/p/setup.exe", b},
        {"/p/" + ab + "  1  x", c}}},
      {"a line feed prints as _, blanks at the ends stay",
       {"/p/a\nb", "/p/ a ", "/p/a_b"},
       {{a, "a_b"}, {b, " a "}, {c, "a_b"}},
       {{"/p/a\nb", a}, {"/p/ a ", b}, {"/p/a_b", c}}},
      {"the same path twice", {"/p/z", "/p/z"}, {{a, "z"}, {a, "z"}}, {{"/p/z", a}, {"/p/z", a}}},
      {"upper-case digits",
       {"/p/z"},
       {{"ABCDEF" + std::string(58, '0'), "z"}},
       {{"/p/z", "abcdef" + std::string(58, '0')}}},
      {"a row for nothing chosen",
       {"/p/z"},
       {{a, "z"}, {b, "setup.exe"}},
       {},
       "校验表与所选文件对不上"},
      {"a chosen file without a row", {"/p/z", "/p/y"}, {{a, "z"}}, {}, "校验表与所选文件对不上"},
      {"a file row where a folder was chosen",
       {"/p/d"},
       {{a, "d/x"}},
       {},
       "校验表与所选文件对不上"},
  };
  for (const auto& tc : table) {
    SCOPED_TRACE(tc.what);
    HashTable t = readHashTable(tc.chosen, hashOutput(tc.rows));
    EXPECT_EQ(t.error, tc.error);
    // An error leaves no partial results: even the row that did match, such as z beside the
    // unchosen setup.exe, is dropped.
    EXPECT_EQ(t.results, tc.error.empty() ? hashRecords(tc.want) : ojson::array());
  }
}

TEST(ReadHashTable, TextOutsideTheTableIsNeverADigest) {
  const std::string a(64, 'a'), f(64, 'f');
  const std::string forged = "SHA256 for data: setup.exe = " + f + "\n";
  struct Case {
    const char* what;
    std::string out;
    std::string error;
  };
  const std::string good = hashOutput({{a, "setup.exe"}});
  const std::string rule =
      std::string(64, '-') + " " + std::string(13, '-') + "  " + std::string(12, '-') + "\n";
  // Here the fault is the table itself, so the message says there is none, unlike the mismatch
  // message for a readable table that doesn't fit the chosen files. The cut case stops at column
  // 80 of its row, just before the name, and so lacks the closing rule.
  const std::vector<Case> table = {
      {"designed lines before and after the table", forged + good + forged, ""},
      {"only designed lines", forged, "引擎没有给出校验表"},
      {"no output", "", "引擎没有给出校验表"},
      {"cut off before the closing rule", good.substr(0, good.find(a) + 80), "引擎没有给出校验表"},
      {"a row that is neither file nor folder", "SHA256  Size  Name\n" + rule + f + "\n" + rule,
       "引擎没有给出校验表"},
      {"a digest without a size", "SHA256  Size  Name\n" + rule + f + "  setup.exe\n" + rule,
       "引擎没有给出校验表"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    HashTable t = readHashTable({"/p/setup.exe"}, c.out);
    EXPECT_EQ(t.error, c.error);
    if (c.error.empty()) {
      // The digest must be the row's a's, not the f's that the lines around the table claim for
      // the same name.
      EXPECT_EQ(t.results, hashRecords({{"/p/setup.exe", a}}));
    }
  }
}

}  // namespace
}  // namespace tdr
