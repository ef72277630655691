/*
 * Checks how the text of a 7-Zip listing becomes data, from single lines up to the whole text. A
 * line is first matched as a name and value or sorted into a kind; parseListSLT then gathers
 * fields into one JSON record per block, the archive's own first, and parseSummary boils the same
 * text down to a few typed keys. An archive comment spans several lines and can look just like a
 * listing, so findArchiveComment has to mark its bounds before its lines are read as fields.
 * Captured listings from fixtures cover real output, while tables of short texts pin the edge
 * cases.
 */
#include "engine/read/listing_text.h"

#include <gtest/gtest.h>

#include <climits>

#include "engine/read/path_separator.h"
#include "engine/read/text.h"
#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

// The first " = " splits the line, with exactly one blank on each side belonging to it. So "A  =
// x" has the name "A " and "Path =  two" has the value " two", while "Comment = a = b" keeps its
// second sign in the value. A digit, an underscore or an equals sign in the name, or an empty name
// or value, means no match.
TEST(Patterns, NameValueLine) {
  struct Case {
    std::string line;
    // Empty when the line must not match.
    std::optional<std::pair<std::string, std::string>> nv;
  };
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
    // Has to be an ASSERT: the block below dereferences c.nv whenever the line matched, which is
    // undefined if the row expects no match.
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
  // For kinds other than Field, name and value are fillers that are not compared.
  struct Case {
    std::string line;
    K kind;
    std::string name, value;
  };
  // Exactly one line end comes off. Where lines end CR LF, "report.txt\r" gets a second carriage
  // return from end and must still come out with one; elsewhere end is empty and nothing is
  // removed. Blanks before a name are dropped, yet a value of a single blank is still a Field,
  // while "CRC = " has no value byte left and is Other.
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
    // PrintToString escapes tabs and carriage returns, so a failing row can be told from its
    // neighbours.
    SCOPED_TRACE(testing::PrintToString(c.line));
    const ListingLine l = readListingLine(c.line);
    EXPECT_EQ(l.kind, c.kind);
    if (c.kind == K::Field) {
      EXPECT_EQ(l.field.name, c.name);
      EXPECT_EQ(l.field.value, c.value);
    }
  }
  // Both readers of the whole text keep such a name; the archive's path too.
  const std::string text = "--\nPath = a.zip \n\n----------\nPath = x \t\r\nSize = 1\n";
  // The same text must work under both line-end rules: the carriage return after "x \t" is part of
  // the line end under one and part of the name under the other, and the lines without one are
  // read either way.
  const ojson records = parseListSLT(text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["Path"], listedLinesEndCRLF() ? "x \t" : "x \t\r");
  EXPECT_EQ(parseSummary(text)["path"], "a.zip ");
}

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
    // One more than the members, for the archive's own record at index 0; the loop below starts at
    // 1 to skip it.
    ASSERT_EQ(entries.size(), c.members.size() + 1);
    // The archive's own block comes first and is a record like any other.
    EXPECT_EQ(entries[0]["Type"], c.type);
    std::vector<std::string> paths;
    for (size_t i = 1; i < entries.size(); ++i) paths.push_back(entries[i]["Path"]);
    // Both sides are sorted, so this test says nothing about the order of members.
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
    // e is const, so the lookup cannot add a missing key: each record of this listing must have a
    // Path.
    if (e["Path"] == "docs") {
      EXPECT_FALSE(e.contains("CRC"));
    }
  }
}

// One text with many oddities. The second Type replaces the first, three blank lines in a row end
// one record without making empty ones, and the short dashed lines add no field. "Bad1 = x" is
// dropped for the digit in its name, and the last line counts although no line feed ends it.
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
  // Comparing the JSON text pins the order of keys too: Type keeps its place when its value is
  // replaced. The doubled backslashes in path spell JSON's escape for a carriage return.
  EXPECT_EQ(toJsonText(entries[0]), R"({"Path":")" + path + R"(","Type":"zip"})");
  // "---------- Path" is skipped, not a separator: Folder joins the same record. The name
  // starts at the line's first letter and its value runs to the line's end.
  EXPECT_EQ(toJsonText(entries[1]), R"({"Path":"a = b  ","Size":"3","Folder":"+"})");
  // Text without fields gives an empty array, not null and not an array holding an empty record.
  EXPECT_EQ(parseListSLT(""), ojson::array());
  EXPECT_EQ(parseListSLT("\n--\n\n"), ojson::array());
}

TEST(ArchiveComment, CapturedCommentsAreNeverEntries) {
  // Holds the shapes that could end the comment early or start a record: blank lines, both rules,
  // a lone "}" and a second pair of braces. If the first "}" closed the comment, the second Path
  // here would come out as a member.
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
    // A comment line taken for a record would raise this count.
    ASSERT_EQ(entries.size(), c.members.size() + 1) << toJsonText(entries);
    EXPECT_EQ(entries[0]["Type"], "zip");
    EXPECT_EQ(entries[0]["Comment"], c.comment);
    EXPECT_EQ(entries[0]["Physical Size"], std::to_string(c.physicalSize));
    std::vector<std::string> paths;
    for (size_t i = 1; i < entries.size(); ++i) {
      paths.push_back(entries[i]["Path"]);
      // Type belongs to the archive's record; on a member it would mean that lines of the archive
      // or its comment had leaked.
      EXPECT_FALSE(entries[i].contains("Type"));
    }
    // Not sorted here: members must come in the order of the listing.
    EXPECT_EQ(paths, c.members);

    ojson s = parseSummary(out);
    EXPECT_EQ(s["type"], "zip");
    // The archive's path, not its last member's.
    EXPECT_EQ(s["path"], entries[0]["Path"]);
    // A number in the summary, though the record above holds the same size as a string. The
    // listing-like comment says 99, which must not replace 487.
    EXPECT_EQ(s["physical_size"], c.physicalSize);
    // The key is tested first because s is not const, and indexing a missing key would add it as
    // null.
    EXPECT_FALSE(s.contains("method") && s["method"] == "Copy");
    if (s.contains("encrypted")) {
      EXPECT_EQ(s["encrypted"], false);
    }
  }
  // A member's comment stays on its line: its line feeds print as "_".
  ojson entries = parseListSLT(fixture("list-comment-listing-like-7zz2602.txt"));
  // This keeps a member's comment from putting a lone "}" on a line of its own, which matters
  // because the last such line closes the archive's comment.
  EXPECT_EQ(entries[1]["Comment"], "member_comment_}_Path = x");
}

TEST(ArchiveComment, WhereItOpensAndCloses) {
  struct Case {
    const char* what;
    std::string text;
    std::string records;  // the records as JSON
  };
  // A comment opens at a "Comment = " line followed by a "{" line, before the members' rule. The
  // last line that is just "}" closes it, and the line feed before that brace is not part of the
  // body: "x\n}\n}" gives "x\n}". Without a closing line the body runs to the end of the text, so
  // later members are lost rather than comment text being read as records. After a proper close,
  // reading goes on in the same record, as Type = x shows.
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
  // The summary must skip the comment's lines as well, or Type would be 7z and a path would
  // appear.
  EXPECT_EQ(toJsonText(parseSummary("--\nType = zip\nComment = \n{\nType = 7z\nPath = x\n}\n")),
            R"({"type":"zip"})");
  // Found by fuzzing: an empty comment's body is still a view into the listing.
  const std::string empty = "Comment = \n{\n}\n}";
  // The body is a view, so empty has to outlive c and e.
  auto c = findArchiveComment(empty);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->body, "}");
  // The first 14 bytes end with the first closing brace, at offset 13. The body would start at
  // that same offset, so it is empty but must still point there and not be null.
  auto e = findArchiveComment(std::string_view(empty).substr(0, 14));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body, "");
  EXPECT_EQ(e->body.data(), empty.data() + 13);
  EXPECT_EQ(e->end, 14u);
}

// How encryption is settled: an "Encrypted = +" in the archive's own records means "all", whatever
// the members say. Otherwise the files decide, giving "all", "some" or "none", and folders count
// just when no file says anything. "encrypted" is true for both "all" and "some", and both keys
// are absent when no line tells.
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
  // A key without a usable value is left out, so nothing found gives an empty object.
  EXPECT_EQ(toJsonText(parseSummary("nothing here\nMethod =\n")), "{}");

  // Within the archive's records the last line of a key wins; the members' never do.
  struct Case {
    const char* what;
    std::string text;
    std::string summary;
  };
  // Ends with the members' rule, so whatever a row appends is read as members.
  const std::string head = "--\nPath = a.zip\nType = zip\nPhysical Size = 2048\n\n----------\n";
  // Without a method of the archive's own, the members' methods are joined in order of first
  // sight, each once: A, B, C, A, D, E gives four names and then the ellipsis for E. A folder's
  // Store is left out when files have methods, but used when there are just folders. In the first
  // row "1 2" is no number, so the earlier 2048 stands although later lines win.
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
  const std::string trailing = fixture("list-trailing-white-space-7zz2603.txt");
  std::vector<std::string> paths;
  for (const auto& e : parseListSLT(trailing)) paths.push_back(e["Path"]);
  // The first path is the archive's own record; the rest are its members in listing order.
  EXPECT_EQ(paths, (std::vector<std::string>{"trailing.zip", "report.txt ", "tab\t", "cr\r",
                                             " both ", "d /x.txt\t "}));
  EXPECT_EQ(toJsonText(parseSummary(trailing)),
            R"({"path":"trailing.zip","type":"zip","method":"Store","encrypted":false,)"
            R"("encryption":"none","physical_size":504,"physical_size_h":"504 B"})");
  const ojson mixed = parseSummary(fixture("list-mixed-encryption-7zz2603.txt"));
  EXPECT_EQ(mixed["path"], "mixed.zip");
  EXPECT_EQ(mixed["encrypted"], true);
  EXPECT_EQ(mixed["encryption"], "some");
  EXPECT_EQ(mixed["method"], "Store, ZipCrypto Store");
}

// The whole value must be one decimal number with at most one sign, so "007" is 7 and "0x10" is
// refused. A number outside the 64-bit range leaves the key out instead of being clamped.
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
    // With no "--" line before it, the field still counts as the archive's.
    ojson s = parseSummary("Physical Size = " + text);
    ASSERT_EQ(s.contains("physical_size"), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(s["physical_size"].get<int64_t>(), *want) << text;
      EXPECT_EQ(s["physical_size_h"], fmtBytes(*want));
    }
  }
}

// Values below 1024, negative ones included, print as plain bytes. KB and MB get one decimal and
// GB two, with no larger unit. The unit is chosen before rounding, so 1048575 is 1023.999 KB and
// prints as "1024.0 KB", not "1.0 MB".
TEST(FmtBytes, UnitsAndRounding) {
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

}  // namespace
}  // namespace tdr
