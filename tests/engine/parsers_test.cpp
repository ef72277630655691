/*
 * Checks how the archiver's printed text becomes data: listings, archive summaries, hash tables,
 * the engine's own description, progress output and error messages. Most tests walk a table of
 * cases, and the text comes either from captured fixtures or from strings built here to reach one
 * edge. The listing tests go from single lines up to whole records and then the summary drawn from
 * them, so a failure in an early test often explains later ones. Several cases hold names or
 * comments that imitate the archiver's own output, and the parsers must keep these as plain text.
 * Expected JSON is often compared as text, which fixes the order of the keys too.
 */
#include "engine/read/parsers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <climits>

#include "engine/jobs/jobs.h"
#include "engine/read/path_separator.h"
#include "engine/read/progress.h"
#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

// Works out the expected digest on its own, through libsodium, so that the hash table tests don't
// take their answers from the text they parse.
std::string sha256Hex(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Two digits for each byte and one more place for the closing NUL that sodium_bin2hex writes;
  // for 32 bytes that makes 65.
  char hex[2 * sizeof out + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

// A percentage counts only at the start of the text: blanks, one to three ASCII digits, "%" and
// then white space. endIsSpace decides whether the end of the text may stand in for that white
// space, which matters when the text so far may be only part of a line.
TEST(Patterns, ProgressPercentage) {
  struct Case {
    std::string line;
    bool endIsSpace;
    std::optional<int> percent;
  };
  // The number isn't held to 100, so 999 is read, while four digits are refused outright and not
  // cut to three. Tab and form feed may lead, a vertical tab may not. The full-width zero in the
  // last row is three bytes of UTF-8 and no ASCII digit.
  const std::vector<Case> table = {
      {" 45% dir/file.bin", false, 45},
      {"7% x", false, 7},
      {"\t\f 100%\tx", false, 100},
      {"999% ", false, 999},
      {"45%", false, {}},
      {"45%", true, 45},
      {"  0%", true, 0},
      {"1234% x", false, {}},
      {"45%x", false, {}},
      {"a 5% x", false, {}},
      {"%", true, {}},
      {"", true, {}},
      {"45 % x", false, {}},
      {"\v45% x", false, {}},
      {"０5% x", false, {}},
  };
  for (const auto& c : table) {
    auto m = matchProgressPrefix(c.line, c.endIsSpace);
    // An ASSERT, so that *c.percent below is read only when both sides hold a value.
    ASSERT_EQ(m.has_value(), c.percent.has_value()) << c.line;
    if (m) {
      EXPECT_EQ(m->percent, *c.percent) << c.line;
    }
  }
  auto m = matchProgressPrefix(" 45% file");
  ASSERT_TRUE(m);
  // length covers the white space after the sign as well: " 45% " is 5 bytes, and what follows is
  // the item's text with nothing left to trim.
  EXPECT_EQ(std::string_view(" 45% file").substr(m->length), "file");
}

// The line splits at the first " = " and the name may hold only letters and spaces. Everything
// after the separator is the value, so "Comment = a = b" gives "a = b", and an additional space on
// either side stays with its name or value.
TEST(Patterns, NameValueLine) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> nv;
  };
  // The refused rows each break one rule: no space after the sign, a digit, an underscore or an
  // equals sign in the name, an empty name, and a colon for a separator.
  const std::vector<Case> table = {
      {"Path = a.txt", std::pair{"Path", "a.txt"}},
      {"Packed Size = 5", std::pair{"Packed Size", "5"}},
      {"Comment = a = b", std::pair{"Comment", "a = b"}},
      {"A  = x", std::pair{"A ", "x"}},
      {"Path =  two", std::pair{"Path", " two"}},
      {"CRC =", {}},
      {"Name1 = x", {}},
      {"Host_OS = Unix", {}},
      {"A=B = C", {}},
      {" = x", {}},
      {"Path: x", {}},
  };
  for (const auto& c : table) {
    auto m = matchNameValue(c.line);
    ASSERT_EQ(m.has_value(), c.nv.has_value()) << c.line;
    if (m) {
      EXPECT_EQ(m->name, c.nv->first) << c.line;
      EXPECT_EQ(m->value, c.nv->second) << c.line;
    }
  }
}

// What a line between two line feeds is to the record readers; a value keeps every byte but
// the line end's.
TEST(ListingLines, ValuesAreKeptToTheByte) {
  using K = ListingLine::Kind;
  // 7z.exe's lines end CR LF: one carriage return there is the line end's, not the name's.
  const std::string end = listedLinesEndCRLF() ? "\r" : "";
  struct Case {
    std::string line;
    K kind;
    std::string name, value;
  };
  // Leading blanks are dropped before the name, trailing ones belong to the value. A value of one
  // space is still a field, but "CRC = " has nothing after the separator and is Other. A rule of
  // two dashes and the ten-dash rule above the members are different kinds, and dashes around a
  // word make a heading.
  const std::vector<Case> table = {
      {"Path = report.txt " + end, K::Field, "Path", "report.txt "},
      {"Path = report.txt\t" + end, K::Field, "Path", "report.txt\t"},
      {"Path = report.txt\r" + end, K::Field, "Path", "report.txt\r"},
      {"Path = report.txt \t\r \r" + end, K::Field, "Path", "report.txt \t\r \r"},
      {"Path =  " + end, K::Field, "Path", " "},
      {"  Path = lead" + end, K::Field, "Path", "lead"},
      {"Path = nl_x" + end, K::Field, "Path", "nl_x"},
      {"CRC = " + end, K::Other, "", ""},
      {"CRC =" + end, K::Other, "", ""},
      {" \t " + end, K::Blank, "", ""},
      {end, K::Blank, "", ""},
      {"--" + end, K::Rule, "", ""},
      {"---------- " + end, K::MembersRule, "", ""},
      {"---- Path ----" + end, K::Heading, "", ""},
      {"Listing archive: x" + end, K::Other, "", ""},
  };
  for (const auto& c : table) {
    // PrintToString shows tabs and carriage returns as escapes; printed raw, most of these lines
    // would look alike.
    SCOPED_TRACE(testing::PrintToString(c.line));
    const ListingLine l = readListingLine(c.line);
    EXPECT_EQ(l.kind, c.kind);
    // Name and value mean something for a Field only, so the other kinds are checked by kind
    // alone.
    if (c.kind == K::Field) {
      EXPECT_EQ(l.field.name, c.name);
      EXPECT_EQ(l.field.value, c.value);
    }
  }
  // Both readers of the whole text keep such a name; the archive's path too.
  const std::string text = "--\nPath = a.zip \n\n----------\nPath = x \t\r\nSize = 1\n";
  // The archive's block becomes record 0 and the member record 1. The member's line ends in
  // "\r\n", so its carriage return is part of the line end where the engine writes CR LF and part
  // of the name elsewhere.
  const ojson records = parseListSLT(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["Path"], listedLinesEndCRLF() ? "x \t" : "x \t\r");
  EXPECT_EQ(parseSummary(text)["path"], "a.zip ");
}

// Runs whole captured listings through the parser: an ordinary 7z, an encrypted one and a zip. All
// three hold the same four members, though the zip lists them in another order.
TEST(ParseListSLT, CapturedListings) {
  struct Case {
    const char* file;
    const char* type;
    std::vector<std::string> members;
  };
  for (const Case& c : {Case{"list-plain-7zz2602.txt",
                             "7z",
                             {"docs", "docs/empty.txt", "alpha.txt", "docs/beta.txt"}},
                        Case{"list-encrypted-7zz2602.txt",
                             "7z",
                             {"docs", "docs/empty.txt", "alpha.txt", "docs/beta.txt"}},
                        Case{"list-zip-7zz2602.txt",
                             "zip",
                             {"alpha.txt", "docs", "docs/beta.txt", "docs/empty.txt"}}}) {
    SCOPED_TRACE(c.file);
    ojson entries = parseListSLT(fixture(c.file));
    // One record more than there are members, for the archive's own block.
    ASSERT_EQ(entries.size(), c.members.size() + 1);
    // The archive's own block comes first and is a record like any other.
    EXPECT_EQ(entries[0]["Type"], c.type);
    std::vector<std::string> paths;
    for (size_t i = 1; i < entries.size(); ++i) paths.push_back(entries[i]["Path"]);
    // Both sides are sorted because this test is about which members are found; their order is
    // left open here.
    std::sort(paths.begin(), paths.end());
    auto want = c.members;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths, want);
    for (const auto& e : entries) {
      // Lines with empty values ("CRC = ") no longer match once trimmed.
      for (const auto& [k, v] : e.items()) EXPECT_FALSE(v.get<std::string>().empty()) << k;
    }
  }
  ojson enc = parseListSLT(fixture("list-encrypted-7zz2602.txt"));
  for (const auto& e : enc) {
    if (e.contains("Size") && e["Path"] == "docs/beta.txt") {
      EXPECT_EQ(e["Encrypted"], "+");
    }
    // A folder's CRC line has no value, so the key is missing from the record and not present as
    // an empty string.
    if (e["Path"] == "docs") {
      EXPECT_FALSE(e.contains("CRC"));
    }
  }
}

// One made-up listing with many irregular lines. The key Type comes twice and the later value
// wins, a run of blank lines ends a record without making empty ones, "Bad1" is refused for its
// digit, and the last line counts although no line feed follows it.
TEST(ParseListSLT, SeparatorsAndOddLines) {
  const std::string text =
      "Listing archive: x\r\n"
      "--\r\n"
      "Path = x.7z\r\r\n"
      "Type = 7z\n"
      "Type = zip\n"
      "\n\n  \n"
      "-- something\n"
      "----\n"
      "---- Path ---- \n"
      "  Path = a = b  \n"
      "Bad1 = x\n"
      "Size = 3\n"
      "---------- Path\n"
      "Folder = +";
  ojson entries = parseListSLT(text);
  ASSERT_EQ(entries.size(), 2u) << toJsonText(entries);
  // Only the line end comes off a value: CR LF from 7z.exe, the line feed from 7zz.
  const std::string path = listedLinesEndCRLF() ? "x.7z\\r" : "x.7z\\r\\r";
  // The backslashes in path are doubled because the comparison is with JSON text, where a carriage
  // return appears as the two characters \r.
  EXPECT_EQ(toJsonText(entries[0]), R"({"Path":")" + path + R"(","Type":"zip"})");
  // "---------- Path" is skipped, not a separator: Folder joins the same record. The name
  // starts at the line's first letter and its value runs to the line's end.
  EXPECT_EQ(toJsonText(entries[1]), R"({"Path":"a = b  ","Size":"3","Folder":"+"})");
  // Text with nothing in it, or with rules and blank lines only, gives an empty array: a record
  // exists only once it has a field.
  EXPECT_EQ(parseListSLT(""), ojson::array());
  EXPECT_EQ(parseListSLT("\n--\n\n"), ojson::array());
}

// An archive comment is printed over several lines between braces and can hold anything, even a
// perfect imitation of a listing. These captures prove that such lines stay inside the record's
// Comment and add no entry, change no field and don't reach the summary.
TEST(ArchiveComment, CapturedCommentsAreNeverEntries) {
  // Holds the things a parser could trip over: paths, a blank line, lone braces, the members'
  // rule, and values for Type, Method, Encrypted and Physical Size that differ from the archive's
  // real ones.
  const std::string listingLike =
      "Path = ../../.bashrc\nType = 7z\nMethod = Copy\n\n}\n----------\n{\n"
      "Path = ../../.ssh/authorized_keys\nFolder = -\nSize = 1\n\n--\n"
      "Encrypted = +\nPhysical Size = 99\nComment = \n{\n}";
  struct Case {
    const char* file;
    std::vector<std::string> members;
    std::string comment;  // the archive record's Comment
    int64_t physicalSize;
  };
  const std::vector<Case> table = {
      {"list-comment-listing-like-7zz2602.txt", {"a.txt", "}", "dir/b_c.txt"}, listingLike, 487},
      // The archiver drops the comment's last line feed.
      {"list-comment-blank-lines-7zz2602.txt", {"a.txt"}, "\n\nfirst\n\n\n}\n\nlast\n", 133},
      {"list-comment-one-line-7zz2602.txt", {"a.txt"}, "Path = ../../.bashrc", 134},
      {"list-comment-braces-only-7zz2602.txt", {"a.txt"}, "}\n}\n{\n}", 121},
      // Line ends of CR LF come out as line feeds.
      {"list-comment-crlf-7zz2602.txt", {"a.txt"}, "Type = tar\n}\n----------\nPath = y", 151},
      {"list-comment-no-members-7zz2602.txt", {}, "Path = ghost\n}", 37},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.file);
    const std::string out = fixture(c.file);
    ojson entries = parseListSLT(out);
    // The count shows that no line of the comment was taken for an entry, and it is an ASSERT
    // because the indexing below relies on it.
    ASSERT_EQ(entries.size(), c.members.size() + 1) << toJsonText(entries);
    EXPECT_EQ(entries[0]["Type"], "zip");
    EXPECT_EQ(entries[0]["Comment"], c.comment);
    // Records keep each value as the printed text, so the size is a string here; the summary
    // further down turns the same value into a number.
    EXPECT_EQ(entries[0]["Physical Size"], std::to_string(c.physicalSize));
    std::vector<std::string> paths;
    for (size_t i = 1; i < entries.size(); ++i) {
      paths.push_back(entries[i]["Path"]);
      // A Type on a member would have to come from the comment, since in these listings only the
      // archive's record has one.
      EXPECT_FALSE(entries[i].contains("Type"));
    }
    // Unlike the captured listings above, these are compared unsorted, so the members must also
    // come in the order printed.
    EXPECT_EQ(paths, c.members);

    ojson s = parseSummary(out);
    EXPECT_EQ(s["type"], "zip");
    // The archive's path, not its last member's.
    EXPECT_EQ(s["path"], entries[0]["Path"]);
    EXPECT_EQ(s["physical_size"], c.physicalSize);
    // "Method = Copy" stands only in the listing-like comment, so finding it here would mean that
    // the comment had been read as fields.
    EXPECT_FALSE(s.contains("method") && s["method"] == "Copy");
    // The key is left out when no record says whether there is encryption, as can happen for an
    // archive without members. Where it is present, the comment's "Encrypted = +" must not have
    // turned it true.
    if (s.contains("encrypted")) {
      EXPECT_EQ(s["encrypted"], false);
    }
  }
  // A member's comment stays on its line: its line feeds print as "_".
  ojson entries = parseListSLT(fixture("list-comment-listing-like-7zz2602.txt"));
  EXPECT_EQ(entries[1]["Comment"], "member_comment_}_Path = x");
}

// Pins the limits of the braced block. It opens only at a "{" line directly after "Comment = " and
// before the members' rule, and it closes at the last line that is exactly "}".
TEST(ArchiveComment, WhereItOpensAndCloses) {
  struct Case {
    const char* what;
    std::string text;
    std::string records;  // the records as JSON
  };
  // In the first case the text after the opening brace is "x", "}", "}": the last brace closes, so
  // the body is "x\n}" and the inner brace stays. A brace line with blanks around it, as in " } ",
  // never closes, while one ending in CR LF does. Without a closing brace the whole remainder is
  // comment, so the imitation of a member in it yields no record.
  const std::vector<Case> table = {
      {"closed by the last brace line",
       "--\nPath = a.zip\nComment = \n{\nx\n}\n}\n\n----------\nPath = m\n",
       R"([{"Path":"a.zip","Comment":"x\n}"},{"Path":"m"}])"},
      {"an empty comment", "--\nPath = a.zip\nComment = \n{\n}\n",
       R"([{"Path":"a.zip","Comment":""}])"},
      {"never closed: nothing after the brace is read",
       "--\nPath = a.zip\nComment = \n{\nPath = evil\n\n----------\nPath = m\n",
       R"([{"Path":"a.zip","Comment":"Path = evil\n\n----------\nPath = m\n"}])"},
      {"a brace line after the members' rule opens nothing",
       "--\nPath = a.zip\n----------\nComment = \n{\nPath = m\n}\n",
       R"([{"Path":"a.zip"},{"Path":"m"}])"},
      {"a brace without \"Comment = \" before it opens nothing",
       "--\nPath = a.zip\n{\nType = x\n}\n", R"([{"Path":"a.zip","Type":"x"}])"},
      {"brace lines with blanks are comment text", "Comment = \n{\n } \n}\r\nType = x\n",
       R"([{"Comment":" } ","Type":"x"}])"},
      {"a last line with no line feed", "Comment = \n{\na\n}", R"([{"Comment":"a"}])"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toJsonText(parseListSLT(c.text)), c.records);
  }
  // The summary skips the comment by the same limits: Type stays "zip" and no path appears,
  // although the comment names both.
  EXPECT_EQ(toJsonText(parseSummary("--\nType = zip\nComment = \n{\nType = 7z\nPath = x\n}\n")),
            R"({"type":"zip"})");
  // Found by fuzzing: an empty comment's body is still a view into the listing.
  const std::string empty = "Comment = \n{\n}\n}";
  // With the whole text the last brace closes and the first one is the body.
  auto c = findArchiveComment(empty);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->body, "}");
  // The first 14 bytes end right after the first "}". "Comment = \n" takes 11 bytes and "{\n" two
  // more, so the empty body begins at offset 13, where the closing brace stands, and end is 14,
  // just past it.
  auto e = findArchiveComment(std::string_view(empty).substr(0, 14));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body, "");
  EXPECT_EQ(e->body.data(), empty.data() + 13);
  EXPECT_EQ(e->end, 14u);
}

// The summary has two sources: path, type and physical size come from the archive's records alone,
// while method and encryption fall back on the members when the archive's records don't give them.
// What can't be learned is left out of the result.
TEST(ParseSummary, TheArchiveRecordsDescribeTheArchive) {
  ojson s = parseSummary(fixture("list-encrypted-7zz2602.txt"));
  EXPECT_EQ(s["path"], "enc.7z");
  EXPECT_EQ(s["type"], "7z");
  // The archive's own method, not its last member's ("LZMA2:12 7zAES:19").
  EXPECT_EQ(s["method"], "LZMA2:12 7zAES");
  EXPECT_EQ(s["encrypted"], true);
  EXPECT_EQ(s["encryption"], "all");
  EXPECT_EQ(s["physical_size"], 286);
  EXPECT_EQ(s["physical_size_h"], "286 B");
  // "Method =" without a value is no field, so there is nothing to report and the object is empty.
  EXPECT_EQ(toJsonText(parseSummary("nothing here\nMethod =\n")), "{}");

  // Within the archive's records the last line of a key wins; the members' never do.
  struct Case {
    const char* what;
    std::string text;
    std::string summary;
  };
  // An archive block that names neither method nor encryption, so that in the cases built on it
  // these two must come from the members.
  const std::string head = "--\nPath = a.zip\nType = zip\nPhysical Size = 2048\n\n----------\n";
  // Methods are gathered from the files, each once and in order of first sight: Store, AES-256
  // Store, Store gives "Store, AES-256 Store". A, B, C, A, D, E reaches four with D, and E becomes
  // the ellipsis. Folders count only if there are no files to ask. In the first case "1 2" is no
  // number, so the earlier 2048 stays even though later lines otherwise win.
  const std::vector<Case> table = {
      {"later archive lines win",
       "Encrypted = +\nEncrypted = -\nPhysical Size = 2048\nPhysical Size = 1 2\n"
       "Type = a\n  Type = b  \n",
       R"({"type":"b  ","encrypted":false,"encryption":"none","physical_size":2048,)"
       R"("physical_size_h":"2.0 KB"})"},
      {"a member's path, type and size are not the archive's",
       head + "Path = m.txt\nType = 7z\nPhysical Size = 9\nMethod = Store\n",
       R"({"path":"a.zip","type":"zip","method":"Store","physical_size":2048,)"
       R"("physical_size_h":"2.0 KB"})"},
      {"every file encrypted, the last entry a folder that isn't",
       head + "Path = a\nFolder = -\nEncrypted = +\nMethod = AES-256 Deflate\n\n"
              "Path = d\nFolder = +\nEncrypted = -\nMethod = Store\n",
       R"({"path":"a.zip","type":"zip","method":"AES-256 Deflate","encrypted":true,)"
       R"("encryption":"all","physical_size":2048,"physical_size_h":"2.0 KB"})"},
      {"some files encrypted",
       head + "Path = a\nFolder = -\nEncrypted = -\nMethod = Store\n\n"
              "Path = b\nFolder = -\nEncrypted = +\nMethod = AES-256 Store\n\n"
              "Path = c\nFolder = -\nEncrypted = -\nMethod = Store\n",
       R"({"path":"a.zip","type":"zip","method":"Store, AES-256 Store","encrypted":true,)"
       R"("encryption":"some","physical_size":2048,"physical_size_h":"2.0 KB"})"},
      {"only folders say", head + "Path = d\nFolder = +\nEncrypted = +\nMethod = Store\n",
       R"({"path":"a.zip","type":"zip","method":"Store","encrypted":true,)"
       R"("encryption":"all","physical_size":2048,"physical_size_h":"2.0 KB"})"},
      {"the archive's records say its headers are encrypted",
       "--\nPath = a.rar\nType = Rar5\nEncrypted = +\n\n----------\nPath = x\nEncrypted = -\n",
       R"({"path":"a.rar","type":"Rar5","encrypted":true,"encryption":"all"})"},
      {"past four methods the rest is an ellipsis",
       head + "Path = 1\nMethod = A\n\nPath = 2\nMethod = B\n\nPath = 3\nMethod = C\n\n"
              "Path = 4\nMethod = A\n\nPath = 5\nMethod = D\n\nPath = 6\nMethod = E\n",
       R"({"path":"a.zip","type":"zip","method":"A, B, C, D, …","physical_size":2048,)"
       R"("physical_size_h":"2.0 KB"})"},
      {"a name with trailing white space is kept", "--\nPath = a b \t\nType = tar\n",
       R"({"path":"a b \t","type":"tar"})"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toJsonText(parseSummary(c.text)), c.summary);
  }
}

// Captured listings: names as stored, to the byte; a zip with one member encrypted of two.
TEST(ParseListSLT, CapturedNamesAndEncryption) {
  // Names here end in blanks, a tab or a carriage return, or begin with a blank. Trimming a line
  // before splitting it would change them, and the name would no longer be the one stored in the
  // archive.
  const std::string trailing = fixture("list-trailing-white-space-7zz2603.txt");
  std::vector<std::string> paths;
  for (const auto& e : parseListSLT(trailing)) paths.push_back(e["Path"]);
  // The archive's own path comes first, since its block is a record like the members'.
  EXPECT_EQ(paths, (std::vector<std::string>{"trailing.zip", "report.txt ", "tab\t", "cr\r",
                                             " both ", "d /x.txt\t "}));
  EXPECT_EQ(toJsonText(parseSummary(trailing)),
            R"({"path":"trailing.zip","type":"zip","method":"Store","encrypted":false,)"
            R"("encryption":"none","physical_size":504,"physical_size_h":"504 B"})");
  // One file is encrypted and one isn't, which makes "encrypted" true and "encryption" "some";
  // both methods are listed, the unencrypted file's first.
  const ojson mixed = parseSummary(fixture("list-mixed-encryption-7zz2603.txt"));
  EXPECT_EQ(mixed["path"], "mixed.zip");
  EXPECT_EQ(mixed["encrypted"], true);
  EXPECT_EQ(mixed["encryption"], "some");
  EXPECT_EQ(mixed["method"], "Store, ZipCrypto Store");
}

// A size is accepted only as a whole decimal number with at most one sign that fits 64 signed
// bits. Any other text leaves the key out, so that a reader never mistakes an unreadable size for
// 0.
TEST(ParseSummary, PhysicalSizeNumbers) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> table = {
      {"+12", 12},
      {"007", 7},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", {}},
      {"1 2", {}},
      {"12x", {}},
      {"+-1", {}},
      {"+", {}},
      {"1_000", {}},
      {"0x10", {}},
  };
  for (const auto& [text, want] : table) {
    // There is no "--" line here: fields outside any rule still count as the archive's.
    ojson s = parseSummary("Physical Size = " + text);
    ASSERT_EQ(s.contains("physical_size"), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(s["physical_size"].get<int64_t>(), *want) << text;
      EXPECT_EQ(s["physical_size_h"], fmtBytes(*want));
    }
  }
}

// Units are steps of 1024 with one decimal for KB and MB and two for GB, the largest unit. Values
// below 1024, negative ones included, are printed as plain bytes.
TEST(FmtBytes, UnitsAndRounding) {
  // The unit is chosen before rounding: 1048575 is less than 1 MB, is divided by 1024 to 1023.999,
  // and shows as "1024.0 KB". With no unit above GB, INT64_MAX divided by 2^30 comes to
  // 8589934592.00. The ties are exact in binary, so 2359296 is precisely 2.25 MB and goes to 2.2.
  const std::vector<std::pair<int64_t, std::string>> table = {
      {0, "0 B"},
      {-5, "-5 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1280, "1.2 KB"},  // 1.25: a tie goes to the even digit
      {1792, "1.8 KB"},  // 1.75
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {2359296, "2.2 MB"},  // 2.25
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {1207959552, "1.12 GB"},  // 1.125
      {1476395008, "1.38 GB"},  // 1.375
      {INT64_MAX, "8589934592.00 GB"},
  };
  for (const auto& [n, text] : table) EXPECT_EQ(fmtBytes(n), text) << n;
}

// NUL-separated list of the chosen paths of a hash capture.
std::vector<std::string> chosenOf(const std::string& file, const std::string& prefix) {
  std::vector<std::string> out;
  const std::string all = fixture(file);
  // Each path ends with a NUL, the last one included; stepping past that final NUL is what brings
  // at to the end of the text and stops the loop.
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    out.push_back(prefix + all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Builds the expected results in the shape readHashTable gives when no digests are named: a file
// and its sha256.
ojson hashRecords(const std::vector<std::pair<std::string, std::string>>& rows) {
  ojson out = ojson::array();
  for (const auto& [file, sha] : rows) out.push_back({{"file", file}, {"sha256", sha}});
  return out;
}

// A hash table as the archiver prints it: rows of (digest or "" for a folder, printed name).
std::string hashOutput(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The columns are 64 for the digest, a blank, 13 for the size and two blanks, so names begin at
  // column 80. The heading agrees: "SHA256", 68 blanks and "Size" fill 78 columns, which is where
  // the size column ends.
  std::string out = "\n7-Zip (z) 26.02 (x64)\n\nScanning\n\nSHA256" + std::string(68, ' ') +
                    "Size  Name\n" + std::string(64, '-') + " " + std::string(13, '-') + "  " +
                    std::string(12, '-') + "\n";
  for (const auto& [sha, name] : rows) {
    if (sha.empty()) {
      // A folder's row has neither digest nor size, so 80 blanks bring its name to the same column
      // as a file's.
      out += std::string(80, ' ') + name + "\n";
    } else {
      std::string size = "1";
      out += sha + " " + std::string(13 - size.size(), ' ') + size + "  " + name + "\n";
    }
  }
  out += std::string(64, '-') + " " + std::string(13, '-') + "  " + std::string(12, '-') + "\n";
  // The totals follow the closing rule and also hold a run of 64 hex digits; a reader that went on
  // past the rule could take them for a file's digest.
  out += std::string(64, '0') +
         "-00000000             2  \n\nSHA256 for data:   " + std::string(64, '0') +
         "-00000000\n\nEverything is Ok\n";
  return out;
}

// Names in this capture contain double blanks, a line feed, blanks at the ends and text that looks
// like a digest row. As every file holds its own path, hashing the returned path must give the
// returned digest, so a digest tied to the wrong file shows up at once.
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
    EXPECT_EQ(r["sha256"], sha256Hex(file.substr(prefix.size()))) << file;
    files.push_back(file.substr(prefix.size()));
  }
  const std::string h(64, 'a');
  std::string ab;
  // 32 times "ab" is 64 hex digits, the length of a SHA-256 digest. Followed by blanks, a number
  // and a name, it makes a file name that reads like a complete row of the table.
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
  // Checks order as well as names; the digests were already checked one by one in the loop.
  EXPECT_EQ(files, want);
}

TEST(ReadHashTable, CapturedRelativeNames) {
  // The chosen paths are relative here, and the files found below "docs" are reported with that
  // folder in front, in the form the caller chose.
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
  // The digests are asked for in another order than the columns have, so a reader that went by
  // position would put SHA1 and SHA256 under each other's keys.
  HashTable t = readHashTable({"a.txt", "d"}, out, {"CRC32", "SHA1", "SHA256", "MD5"});
  ASSERT_EQ(t.error, "");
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
  // The key order of the result is file, then the digests requested; columns that weren't
  // requested are read past and dropped.
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.results[0],
            ojson({{"file", "a.txt"}, {"md5", "900150983cd24fb0d6963f7d28e17f72"}}));
  const std::string onlySha = fixture("hash-two-files-7zz2602.txt");
  // A missing column makes the whole table unreadable. Results without the digest that was asked
  // for would look complete to the caller.
  EXPECT_EQ(readHashTable({"alpha.txt", "docs"}, onlySha, {"CRC32"}).error, "引擎没有给出校验表");
  std::string narrow = out;
  // Takes one dash off the first run of eight, which is the rule over the CRC32 column. A width of
  // 7 can't hold that digest's 8 hex digits, and the table is refused.
  narrow.replace(narrow.find("-------- "), 9, "------- ");
  EXPECT_EQ(readHashTable({"a.txt", "d"}, narrow, {"CRC32"}).error, "引擎没有给出校验表");
}

// The table prints names without the chosen folder, so two rows can look the same. They are told
// apart by the order in which the archiver visits the chosen items, and the results are then put
// back into the order of the choice.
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
  // In the first case the rows are b, a, a. The archiver goes through /x/ first, so the first "a"
  // is /x/a with digest a and the second is /y/a with digest c, though /y/a was chosen earlier. In
  // the second case a new "d/" row moves on from /p/d to /q/d, and only the leading "d/" is
  // replaced, which turns "d/d/x" into /q/d/d/x. Folder rows give no result of their own.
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
    // An error comes with an empty array. Rows matched before the mismatch was noticed are not
    // handed out, since the mismatch puts their pairing in doubt as well.
    EXPECT_EQ(t.results, tc.error.empty() ? hashRecords(tc.want) : ojson::array());
  }
}

// A digest may come only from a row between the two rules. File names can put lines that look like
// digests elsewhere in the output, and these must neither be used nor spoil a good table.
TEST(ReadHashTable, TextOutsideTheTableIsNeverADigest) {
  const std::string a(64, 'a'), f(64, 'f');
  // Has the form of the archiver's closing total, with a file name and another digest in it.
  const std::string forged = "SHA256 for data: setup.exe = " + f + "\n";
  struct Case {
    const char* what;
    std::string out;
    std::string error;
  };
  const std::string good = hashOutput({{a, "setup.exe"}});
  const std::string rule =
      std::string(64, '-') + " " + std::string(13, '-') + "  " + std::string(12, '-') + "\n";
  // The cut-off case keeps exactly the 80 columns of digest, size and blanks, so it ends just
  // before the name and has no closing rule. An unfinished table is refused as a whole. In the
  // last two cases the rules are complete but the row between them has no valid shape, and that
  // refuses the table too.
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
    // The digest must be a, the one in the table, and not the f of the lines around it.
    if (c.error.empty()) {
      EXPECT_EQ(t.results, hashRecords({{"/p/setup.exe", a}}));
    }
  }
}

// The text with its first occurrence of from replaced by to; the fixture must hold it.
std::string edited(std::string text, std::string_view from, std::string_view to) {
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
  // returning a string can't do. If the fixture lacks the text, the test fails here but goes on
  // with the unedited copy.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The complete choices, in the order the probe reports them. They serve both as the answer for an
// engine that can write everything and as the fallback when the engine's tables can't be read.
// JSON arrays compare element by element, so a changed order fails as well.
const ojson kAllFormats = {"7z",  "zip", "tar", "gzip", "bzip2", "xz",
                           "zst", "br",  "lz4", "lz5",  "liz"};
const ojson kAllMethods = {"LZMA2", "ZSTD",   "BROTLI", "FLZMA2",  "LZ4",
                           "LZ5",   "LIZARD", "PPMd",   "Deflate", "Copy"};
const ojson kAllEncryption = {"7zAES", "xchacha20", "xchacha20poly1305", "axp", "axa", "xaa"};

// The choices offered for writing follow the flags in the engine's printed tables. If either table
// is missing or has another shape, every choice is offered, since hiding a format on a misread
// text would be worse than an error from the engine later.
TEST(ProbeResult, WhatTheEngineCanWriteComesFromItsTables) {
  const std::string real = fixture("info-7zz2602.txt");
  const std::string fork = fixture("info-zs-fork-handmade.txt");
  struct Case {
    const char* what;
    std::string out;
    ojson formats, methods, encryption;
  };
  // Each edit changes one flag. Without the C, lz4 leaves the formats and nothing else. Without
  // the E, ZSTD leaves the methods while the format zst stays, and XChaCha20+AES+AEGIS takes "xaa"
  // with it. The texts without proper tables give all choices even where they mention a codec's
  // name.
  const std::vector<Case> table = {
      {"Debian's 7zz writes no zstd and knows none of the fork's codecs",
       real,
       {"7z", "zip", "tar", "gzip", "bzip2", "xz"},
       {"LZMA2", "PPMd", "Deflate", "Copy"},
       {"7zAES"}},
      {"the fork writes everything", fork, kAllFormats, kAllMethods, kAllEncryption},
      {"a format without the C flag",
       edited(fork, "   CK.....................  lz4", "    K.....................  lz4"),
       {"7z", "zip", "tar", "gzip", "bzip2", "xz", "zst", "br", "lz5", "liz"},
       kAllMethods,
       kAllEncryption},
      {"a codec that only decodes",
       edited(edited(fork, "    ED   4F71101 ZSTD", "     D   4F71101 ZSTD"),
              "    EDF  6F10805 XChaCha20+AES+AEGIS", "     DF  6F10805 XChaCha20+AES+AEGIS"),
       kAllFormats,
       {"LZMA2", "BROTLI", "FLZMA2", "LZ4", "LZ5", "LIZARD", "PPMd", "Deflate", "Copy"},
       {"7zAES", "xchacha20", "xchacha20poly1305", "axp", "axa"}},
      {"carriage returns",
       edited(real, "   CK.....................  xz       xz txz (.tar) FD 7 z X Z 00",
              "   CK.....................  xz       xz txz (.tar) FD 7 z X Z 00\r"),
       {"7z", "zip", "tar", "gzip", "bzip2", "xz"},
       {"LZMA2", "PPMd", "Deflate", "Copy"},
       {"7zAES"}},
      // Text that isn't the tables offers every choice, as without a probe.
      {"empty output", "", kAllFormats, kAllMethods, kAllEncryption},
      {"unexpected text", "FLZMA2 XChaCha20+AES+AEGIS zstd\nsomething else\n", kAllFormats,
       kAllMethods, kAllEncryption},
      {"formats without codecs", real.substr(0, real.find("Codecs:")), kAllFormats, kAllMethods,
       kAllEncryption},
      {"headings over text of another shape", "Formats:\n  hello world\n\nCodecs:\n  x y\n",
       kAllFormats, kAllMethods, kAllEncryption},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ojson r = probeResult("/usr/bin/7zz", c.out);
    EXPECT_EQ(r["writable_formats"], c.formats);
    EXPECT_EQ(r["writable_methods"], c.methods);
    EXPECT_EQ(r["encryption_methods"], c.encryption);
  }
}

// Checks the descriptive keys, which report what the engine knows; what it can write is the
// subject of the test above.
TEST(ProbeResult, DesignedKeysFromTheTables) {
  ojson r = probeResult("/usr/bin/7zz", fixture("info-7zz2602.txt"));
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["exe"], "/usr/bin/7zz");
  EXPECT_EQ(r["version"],
            "7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25");
  // The table's own spelling: this 7-Zip writes "PPMD".
  EXPECT_EQ(r["methods"], ojson({"BZip2", "Copy", "Deflate", "LZMA2", "PPMD"}));
  EXPECT_EQ(r["encryption"], ojson({"7zAES", "AES256CBC"}));
  EXPECT_EQ(r["formats"], true);  // it reads zstd and writes 7z
  EXPECT_EQ(r["hashers"], ojson({"CRC32", "MD5", "SHA1", "SHA256", "SHA3-256", "SHA384", "SHA512",
                                 "XXH64", "CRC64"}));

  ojson f = probeResult("e", fixture("info-zs-fork-handmade.txt"));
  // Only the first 21 characters are compared, which is exactly the length of the name and version
  // up to "v1.5.7".
  EXPECT_EQ(f["version"].get<std::string>().substr(0, 21), "7-Zip 26.04 ZS v1.5.7");
  EXPECT_EQ(f["methods"], ojson({"BZip2", "Copy", "Deflate", "LZMA2", "PPMD", "ZSTD", "BROTLI",
                                 "LZ4", "LZ5", "LIZARD", "FLZMA2"}));
  EXPECT_EQ(f["encryption"], ojson({"7zAES", "AES256CBC", "XChaCha20", "XChaCha20-Poly1305",
                                    "AES256CTR+XChaCha20-Poly1305", "AES256CTR+XChaCha20+Ascon",
                                    "XChaCha20+AES+AEGIS"}));

  // Without tables the names found anywhere are all there is to go by.
  ojson g = probeResult("e", "FLZMA2 XChaCha20+AES+AEGIS zstd");
  EXPECT_EQ(g["version"], "FLZMA2 XChaCha20+AES+AEGIS zstd");
  // Without tables the names are searched for as plain text. That's why LZMA2 is found inside
  // "FLZMA2" and XChaCha20 inside the longer name, while the lower-case "zstd" doesn't count as
  // ZSTD.
  EXPECT_EQ(g["methods"], ojson({"LZMA2", "FLZMA2"}));
  EXPECT_EQ(g["encryption"], ojson({"XChaCha20", "XChaCha20+AES+AEGIS"}));
  EXPECT_EQ(g["formats"], false);  // no "7z"
  EXPECT_EQ(g["hashers"], ojson::array());
}

// Three texts are derived from the engine's version line: a note, a short line and a note for
// hashes. The version is taken only where it directly follows the name at the start of the line.
TEST(EngineTexts, NameTheEngineFound) {
  struct Case {
    std::string line;
    EngineTexts want;
  };
  // In "7-Zip (z) : 26.02" a colon stands between name and number, and "p7zip 16.02 ZS" starts
  // with another name, so both fall back to the neutral texts. The ZS mark after the version
  // selects the fork's name, and its hash note carries no number.
  const std::vector<Case> table = {
      {"7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25",
       {"基于 7-Zip 26.02 引擎", "7-Zip 26.02 引擎", "引擎: 7-Zip 26.02 SHA256"}},
      {"7-Zip 26.04 ZS v1.5.7 R1 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-07-01",
       {"基于 7-Zip-zstd-crypto (7-Zip 26.04 ZS) 引擎", "7-Zip ZS 引擎",
        "引擎: 7-Zip-zstd-crypto SHA256"}},
      {"7-Zip 23.01 (x64) : Copyright (c) 1999-2023 Igor Pavlov : 2023-06-20",
       {"基于 7-Zip 23.01 引擎", "7-Zip 23.01 引擎", "引擎: 7-Zip 23.01 SHA256"}},
      // Nothing readable: a neutral name, never a version from elsewhere on the line.
      {"", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
      {"7-Zip (z) : 26.02", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
      {"p7zip 16.02 ZS", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.line);
    EngineTexts t = engineTexts(c.line);
    EXPECT_EQ(t.note, c.want.note);
    EXPECT_EQ(t.line, c.want.line);
    EXPECT_EQ(t.hashNote, c.want.hashNote);
  }
}

// Feeds text to a scanner that follows the run for a task of its own, in odd-sized chunks as a
// pipe delivers them.
void followText(ZipTask& task, std::string_view text, SizeSegment::Kind counted) {
  // counted chooses which announced size becomes the task's total: that of the data to be added or
  // that of the archive read.
  RunWatch w = followRun(task, counted);
  ProgressScanner scanner(ProgressScanner::Reports{w.progress, w.item, w.size});
  // 777 bytes don't line up with lines or items, so longer captures are split in the middle of
  // names and numbers; substr shortens the last piece by itself. The short texts of the next test
  // go in as one chunk.
  for (size_t at = 0; at < text.size(); at += 777) scanner.feed(text.substr(at, 777));
  // Needed after the last chunk, because the output can stop in the middle of a line.
  scanner.finish();
}

// The three kinds of report must not mix: an item sets the detail, a percentage the progress, and
// the first size of the counted kind the total.
TEST(FollowRun, ItemsGiveTheDetailPercentagesTheProgressSizesTheTotal) {
  struct Case {
    const char* name;
    std::string text;
    SizeSegment::Kind counted;
    int64_t progress;
    std::string detail;
    int64_t total;
  };
  using K = SizeSegment::Kind;
  // The backspaces are how the archiver wipes a percentage before it prints the next thing on the
  // same line. In the first case "7% 1" carries a file count, which must not become the detail,
  // and the run ends at 40 with the last item still shown. In the update case the percentage
  // covers old and new data together, so 3 bytes of new data would be a wrong total, and it stays
  // 0.
  const std::vector<Case> table = {
      {"items follow each other, bare percentages leave the detail",
       "Add new data to archive: 2 files, 300 bytes (1 KiB)\n\n  0%\b\b\b\b    \b\b\b\b+ a.bin\n"
       "  7% 1\b\b\b\b\b\b      \b\b\b\b\b\b+ dir/b c.bin\n 40%\b\b\b\b",
       K::NewData, 40, "dir/b c.bin", 300},
      {"an update's old data first: the total stays unknown",
       "Keep old data in archive: 1 file, 900 bytes\nAdd new data to archive: 1 file, 3 bytes\n"
       "  0%\b\b\b\b+ more.txt\n",
       K::NewData, 0, "more.txt", 0},
      {"extract counts the first archive size only",
       "Physical Size = 5000\n\n  0%\b\b\b\b- d/\n  3%\b\b\b\b- d/x.txt\nPhysical Size = 77\n",
       K::ArchiveSize, 3, "d/x.txt", 5000},
      {"test items", "Physical Size = 10\n 50%\b\b\b\bT a.txt\n", K::ArchiveSize, 50, "a.txt", 10},
      {"the other kind of size is no total", "Physical Size = 10\n 50%\n", K::NewData, 50, "", 0},
      {"no sizes at all", " 10%\b\b\b\b+ a\n", K::NewData, 10, "a", 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    ZipTask task;
    followText(task, c.text, c.counted);
    ojson snap = task.snapshot();
    EXPECT_EQ(snap["progress"], c.progress);
    EXPECT_EQ(snap["detail"], c.detail);
    EXPECT_EQ(snap["bytes_total"], c.total);
    // A total of 0 means unknown; the speed is then 0 and the remaining time -1.
    if (c.total == 0) {
      // Without a total there is nothing to reckon with: never a made-up speed.
      EXPECT_EQ(snap["speed"], 0);
      EXPECT_EQ(snap["eta"], -1);
    }
  }
}

// What 7zz 26.02 really printed (tools/capture-progress): the detail ends on the last item,
// never on a percentage, and the total is the size announced before the percentages.
TEST(FollowRun, CapturedOutput) {
  using K = SizeSegment::Kind;
  struct Case {
    const char* file;
    K counted;
    std::string lastItem;
    int64_t total;
  };
  // The update run is the one without a total. Its expected bytes_done is therefore 0 whatever its
  // percentage says.
  const Case table[] = {
      {"progress-big-file-7zz2602.txt", K::NewData, "big.bin", 100663296},
      {"progress-many-files-7zz2602.txt", K::NewData, "dir/file999.bin", 194442320},
      {"progress-extract-many-files-7zz2602.txt", K::ArchiveSize, "dir/file999.bin", 194162274},
      {"progress-test-big-file-7zz2602.txt", K::ArchiveSize, "big.bin", 100669755},
      {"progress-update-7zz2602.txt", K::NewData, "more.txt", 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.file);
    const std::string out = fixture(c.file);
    // An empty capture should fail here by name and not as a puzzling mismatch further down.
    ASSERT_FALSE(out.empty());
    ZipTask task;
    followText(task, out, c.counted);
    // All checks use this one snapshot. The expected bytes split the total into hundreds and
    // remainder, which avoids multiplying the whole total: for 100663296 at 50 percent, 1006632 *
    // 50 + 96 * 50 / 100 gives 50331648, exactly half.
    ojson snap = task.snapshot();
    EXPECT_EQ(snap["detail"], c.lastItem);
    EXPECT_EQ(snap["bytes_total"], c.total);
    EXPECT_GE(snap["progress"].get<int64_t>(), 1);
    // The bytes done follow the percentage.
    EXPECT_EQ(snap["bytes_done"], c.total / 100 * snap["progress"].get<int64_t>() +
                                      c.total % 100 * snap["progress"].get<int64_t>() / 100);
  }
}

// Replays the archiver's standard error from runs that really failed. Each must map to one kind
// and to a Chinese sentence, mostly with the archiver's own words in brackets after it.
TEST(ExplainFailure, CapturedArchiverFailures) {
  struct Case {
    const char* capture;  // fail-<capture>-7zz2602.stderr.txt
    const char* archive;  // the archive the run read, if any
    FailureKind kind;
    std::string text;
  };
  using K = FailureKind;
  // The archive's name takes part in the decision. The capture with the missing zip volume appears
  // twice: with "vol.zip.001" the numbered ending makes it a missing volume, with "vol.zip" the
  // same words mean damage, and the detail quoted changes too. A needed password is the one kind
  // here that quotes nothing, as the sentence already says what to do.
  const std::vector<Case> table = {
      {"list-need-password", "names.7z", K::NeedPassword, "此归档已加密，需要输入密码"},
      {"test-need-password", "data.7z", K::NeedPassword, "此归档已加密，需要输入密码"},
      {"list-wrong-password", "names.7z", K::WrongPassword,
       "密码错误 (names.7z : Cannot open encrypted archive. Wrong password?)"},
      {"extract-wrong-password", "data.7z", K::WrongPassword,
       "密码错误 (Data Error in encrypted file. Wrong password? : src/a.txt)"},
      {"compress-add-wrong-password", "", K::WrongPassword,
       "密码错误 (Data Error in encrypted file. Wrong password?)"},
      {"list-not-archive", "src/a.txt", K::NotArchive,
       "不是归档文件，或格式无法识别 (src/a.txt : Cannot open the file as archive)"},
      {"test-not-archive", "src/r.bin", K::NotArchive,
       "不是归档文件，或格式无法识别 (Cannot open the file as archive)"},
      {"list-missing-archive", "absent.7z", K::MissingFile,
       "找不到文件: absent.7z (errno=2 : No such file or directory)"},
      {"compress-missing-source", "", K::MissingFile,
       "找不到文件: src/absent.txt (errno=2 : No such file or directory)"},
      {"hash-missing-source", "", K::MissingFile,
       "找不到文件: src/absent.txt (errno=2 : No such file or directory)"},
      {"compress-zip-lzma2", "", K::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数 (E_NOTIMPL : Not implemented)"},
      {"compress-tar-method", "", K::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数 (E_INVALIDARG : One or more arguments are invalid)"},
      {"compress-unwritable-format", "", K::UnsupportedFormat,
       "引擎不能写入这种归档格式 (Unsupported archive type)"},
      {"test-damaged", "crc.7z", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"extract-damaged", "crc.7z", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"list-truncated", "cut.7z", K::Damaged, "归档已损坏 (Unexpected end of archive)"},
      {"test-truncated", "cut.7z", K::Damaged, "归档已损坏 (Unexpected end of archive)"},
      {"list-missing-volume", "vol.7z.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      {"test-missing-volume", "/a/vol.7z.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      {"test-missing-zip-volume", "vol.zip.001", K::MissingVolume,
       "分卷缺失或不完整 (Unexpected end of archive)"},
      // The same words without a volume's name: a damaged archive.
      {"test-missing-zip-volume", "vol.zip", K::Damaged, "归档已损坏 (CRC Failed : src/r.bin)"},
      {"compress-no-space", "", K::NoSpace, "磁盘空间不足 (errno=28 : No space left on device)"},
      {"extract-no-space", "plain.7z", K::NoSpace,
       "磁盘空间不足 (errno=28 : No space left on device)"},
      {"compress-permission-denied", "", K::PermissionDenied,
       "没有权限访问 (errno=13 : Permission denied)"},
      {"compress-unreadable-source", "", K::PermissionDenied,
       "没有权限访问: secret.txt (errno=13 : Permission denied)"},
      {"hash-unreadable-source", "", K::PermissionDenied,
       "没有权限访问: secret.txt (errno=13 : Permission denied)"},
      {"extract-permission-denied", "plain.7z", K::PermissionDenied,
       "没有权限访问: ro/src (Cannot create folder : errno=13 : Permission denied)"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.capture);
    const std::string base = std::string("fail-") + c.capture + "-7zz2602.";
    const std::string code = fixture(base + "code.txt");
    // The code file ends in white space, which is trimmed so that the text reads like the runner's
    // own "exit status 2".
    Failure f = explainFailure(fixture(base + "stderr.txt"),
                               "exit status " + std::string(trimSpace(code)), c.archive);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.text, c.text);
    // The same text must come out with no runner error at all, which shows that standard error
    // alone decides these cases.
    EXPECT_EQ(cleanErr(fixture(base + "stderr.txt"), "", c.archive), c.text);
  }
  EXPECT_TRUE(cleanErr(fixture("test-wrong-password-7zz2602.stderr.txt"), "exit status 2")
                  .starts_with("密码错误 ("));
}

// Covers the order in which a message is looked for: known words first, then the first line that
// says something, then the runner's own error text.
TEST(ExplainFailure, OwnErrorsUnknownWordsAndLimits) {
  struct Case {
    std::string err, error, want;
  };
  const std::string long500(500, 'x');
  // Bare labels such as "ERROR:" say nothing and are skipped. A runner text that is already a
  // sentence passes unchanged, while "exit status 2" is wrapped in one. For the long line the 160
  // bytes are counted after trimming: "nothing known " takes 14 of them, 146 x remain, and the
  // ellipsis comes on top. Where two rules match, the password rule wins although "CRC Failed"
  // stands first in the text.
  const std::vector<Case> table = {
      // Nothing on standard error: the runner's own text, as a sentence.
      {"  \n", "exit status 2", "引擎运行失败 (exit status 2)"},
      {"", "killed by signal 9", "引擎运行失败 (killed by signal 9)"},
      {"", "未找到 7z 引擎，请在设置中指定 engine 目录（含 7zz）",
       "未找到 7z 引擎，请在设置中指定 engine 目录（含 7zz）"},
      {"", "已取消", "已取消"},
      // Words the table doesn't know: the first line that says something.
      {"\nERROR:\nSomething new happened\nmore\n", "exit status 2",
       "引擎报告错误 (Something new happened)"},
      {"ERROR:\n\nWARNING:", "exit status 2", "引擎报告错误 (exit status 2)"},
      {"ERROR:", "", "引擎报告错误"},
      {"  nothing known " + long500 + "\n", "exit status 1",
       "引擎报告错误 (nothing known " + std::string(160 - 14, 'x') + "…)"},
      // The earlier rule wins, wherever its key stands.
      {"ERROR: CRC Failed : a\nERROR: Wrong password : a\n", "", "密码错误 (Wrong password : a)"},
      {"Headers Error then Data error", "", "归档已损坏 (Headers Error then Data error)"},
      {"No files to process", "", "没有可处理的文件 (No files to process)"},
  };
  for (const auto& c : table) EXPECT_EQ(cleanErr(c.err, c.error), c.want) << c.err;
}

TEST(ExplainFailure, CutsBeforeACharacterNeverInsideOne) {
  // 158 ASCII bytes then three-byte characters: the 160-byte cut falls inside the first one.
  std::string err = "Data Error " + std::string(147, 'y') + "中文中文";
  // "Data Error " is 11 bytes and the y's are 147, so the first Chinese character fills bytes 158
  // to 160. A cut after 160 bytes would keep two of its three, so the text is cut back to 158.
  std::string msg = cleanErr(err, "");
  EXPECT_EQ(msg, "归档已损坏 (Data Error " + std::string(147, 'y') + "…)");
  // U+FFFD in the JSON would be the trace of a character cut in half.
  EXPECT_EQ(toJsonText(ojson(msg)).find("\xEF\xBF\xBD"), std::string::npos);
  // Every captured failure leads with a Chinese sentence.
  for (const char* f :
       {"fail-list-need-password-7zz2602.stderr.txt", "fail-compress-zip-lzma2-7zz2602.stderr.txt",
        "compress-unsupported-type-7zz2602.stderr.txt"}) {
    std::string text = cleanErr(fixture(f), "exit status 2");
    ASSERT_FALSE(text.empty());
    // Common Chinese characters start at U+4E00, whose first UTF-8 byte is 0xE4, while ASCII stays
    // below 0x80. The cast matters because plain char may be signed, and such a byte would then
    // compare as negative.
    EXPECT_GE(static_cast<unsigned char>(text[0]), 0xE4) << text;
  }
}

}  // namespace
}  // namespace tdr
