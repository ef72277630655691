#include "engine/parsers.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <climits>

#include "engine/jobs.h"
#include "engine/progress.h"
#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

std::string sha256Hex(std::string_view data) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof out + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

TEST(Patterns, ProgressPercentage) {
  struct Case {
    std::string line;
    bool endIsSpace;
    std::optional<int> percent;
  };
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
    ASSERT_EQ(m.has_value(), c.percent.has_value()) << c.line;
    if (m) {
      EXPECT_EQ(m->percent, *c.percent) << c.line;
    }
  }
  auto m = matchProgressPrefix(" 45% file");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::string_view(" 45% file").substr(m->length), "file");
}

TEST(Patterns, NameValueLine) {
  struct Case {
    std::string line;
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
    ASSERT_EQ(m.has_value(), c.nv.has_value()) << c.line;
    if (m) {
      EXPECT_EQ(m->name, c.nv->first) << c.line;
      EXPECT_EQ(m->value, c.nv->second) << c.line;
    }
  }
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
    ASSERT_EQ(entries.size(), c.members.size() + 1);
    // The archive's own block comes first and is a record like any other.
    EXPECT_EQ(entries[0]["Type"], c.type);
    std::vector<std::string> paths;
    for (size_t i = 1; i < entries.size(); ++i) paths.push_back(entries[i]["Path"]);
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
    if (e["Path"] == "docs") {
      EXPECT_FALSE(e.contains("CRC"));
    }
  }
}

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
  EXPECT_EQ(toJsonText(entries[0]), R"({"Path":"x.7z","Type":"zip"})");
  // "---------- Path" is skipped, not a separator: Folder joins the same record.
  EXPECT_EQ(toJsonText(entries[1]), R"({"Path":"a = b","Size":"3","Folder":"+"})");
  EXPECT_EQ(parseListSLT(""), ojson::array());
  EXPECT_EQ(parseListSLT("\n--\n\n"), ojson::array());
}

TEST(ParseSummary, LastLinesWinAcrossBlocks) {
  ojson s = parseSummary(fixture("list-encrypted-7zz2602.txt"));
  EXPECT_EQ(s["path"], "docs/beta.txt");
  EXPECT_EQ(s["type"], "7z");
  EXPECT_EQ(s["method"], "LZMA2:12 7zAES:19");
  EXPECT_EQ(s["encrypted"], true);
  EXPECT_EQ(s["physical_size"], 286);
  EXPECT_EQ(s["physical_size_h"], "286 B");
  EXPECT_EQ(toJsonText(parseSummary("nothing here\nMethod =\n")), "{}");

  ojson t = parseSummary(
      "Encrypted = +\nEncrypted = -\nPhysical Size = 2048\nPhysical Size = 1 2\n"
      "Type = a\n  Type = b  \n");
  EXPECT_EQ(t["encrypted"], false);
  EXPECT_EQ(t["physical_size"], 2048);
  EXPECT_EQ(t["physical_size_h"], "2.0 KB");
  EXPECT_EQ(t["type"], "b");
}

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
    ojson s = parseSummary("Physical Size = " + text);
    ASSERT_EQ(s.contains("physical_size"), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(s["physical_size"].get<int64_t>(), *want) << text;
      EXPECT_EQ(s["physical_size_h"], fmtBytes(*want));
    }
  }
}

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

TEST(ParseHashes, TableOfCapturedOutput) {
  ojson r = parseHashes(fixture("hash-two-files-7zz2602.txt"));
  // The capture script wrote these contents; the folder's row and the aggregate row are no files.
  ojson want = ojson::array();
  for (auto [file, data] : {std::pair{"alpha.txt", "alpha\n"}, std::pair{"docs/empty.txt", ""},
                            std::pair{"docs/beta.txt", "beta beta\n"}}) {
    want.push_back({{"file", file}, {"sha256", sha256Hex(data)}});
  }
  EXPECT_EQ(r, want);
}

TEST(ParseHashes, DataLinesFirst) {
  const std::string h1(64, 'A'),
      h2 = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
  const std::string lower1(64, 'a');
  std::string lower2 = h2;
  for (char& c : lower2) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> table = {
      {"SHA256 for data: a.txt = " + h1 + "\n", {{"a.txt", lower1}}},
      // The name ends at the first " = " followed by 64 hex digits.
      {"SHA256 for data: x = y.txt = " + h1 + "1234\n", {{"x = y.txt", lower1}}},
      {"SHA256 for data:  spaced  = " + h1 + " SHA256 for data: b = " + h2,
       {{"spaced", lower1}, {"b", lower2}}},
      // A match stays within its line; a later lead can still match.
      {"SHA256 for data: a\n = " + h1 + "\nSHA256 for data: b = " + h2, {{"b", lower2}}},
      {"SHA256 for data: a = " + h1.substr(1) + "\n", {}},
      {"sha256 for data: a = " + h1, {}},
      // Where the designed lines exist, the table is not read.
      {"---- ----\n" + h2 + "  5  t.txt\n---- ----\nSHA256 for data: d = " + h1, {{"d", lower1}}},
      // No designed lines: one result per table row with a hash.
      {"SHA256   Size  Name\n-------- ----  ----\n" + h2 + "  5  name with  spaces \n" +
           "                 folder/\n" + h1 + "    12  2nd\n" + h1 + " x  notsize\n" +
           "-------- ----  ----\n" + h1 + "  17  \n",
       {{"name with  spaces", lower2}, {"2nd", lower1}}},
      {"", {}},
  };
  for (const auto& c : table) {
    ojson want = ojson::array();
    for (const auto& [f, h] : c.want) want.push_back({{"file", f}, {"sha256", h}});
    EXPECT_EQ(parseHashes(c.text), want) << c.text;
  }
}

TEST(ProbeResult, NamesAsSubstrings) {
  std::string info = fixture("info-7zz2602.txt");
  ojson r = probeResult("/usr/bin/7zz", info);
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["exe"], "/usr/bin/7zz");
  EXPECT_EQ(r["version"].get<std::string>(), std::string(trimSpace(info)));
  EXPECT_EQ(r["formats"], true);  // the listing names the zstd format and 7z
  // This 7-Zip writes "PPMD": case matters.
  EXPECT_EQ(r["methods"], ojson({"LZMA2", "BZip2", "Deflate", "Copy"}));
  EXPECT_EQ(r["encryption"], ojson({"7zAES"}));

  ojson f = probeResult("e", "FLZMA2 XChaCha20+AES+AEGIS zstd");
  EXPECT_EQ(f["methods"], ojson({"LZMA2", "FLZMA2"}));
  EXPECT_EQ(f["encryption"], ojson({"XChaCha20", "XChaCha20+AES+AEGIS"}));
  EXPECT_EQ(f["formats"], false);  // no "7z"

  ojson e = probeResult("e", "");
  EXPECT_EQ(toJsonText(e),
            R"({"code":0,"exe":"e","version":"","methods":[],"encryption":[],"formats":false})");
}

// Feeds text to a scanner that follows the run for a task of its own, in odd-sized chunks as a
// pipe delivers them.
void followText(ZipTask& task, std::string_view text, SizeSegment::Kind counted) {
  RunWatch w = followRun(task, counted);
  ProgressScanner scanner(ProgressScanner::Reports{w.progress, w.item, w.size});
  for (size_t at = 0; at < text.size(); at += 777) scanner.feed(text.substr(at, 777));
  scanner.finish();
}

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
    ASSERT_FALSE(out.empty());
    ZipTask task;
    followText(task, out, c.counted);
    ojson snap = task.snapshot();
    EXPECT_EQ(snap["detail"], c.lastItem);
    EXPECT_EQ(snap["bytes_total"], c.total);
    EXPECT_GE(snap["progress"].get<int64_t>(), 1);
    // The bytes done follow the percentage.
    EXPECT_EQ(snap["bytes_done"], c.total / 100 * snap["progress"].get<int64_t>() +
                                      c.total % 100 * snap["progress"].get<int64_t>() / 100);
  }
}

TEST(CleanErr, KeysInOrderAndByteLimit) {
  const std::string tail500(500, 'x');
  struct Case {
    std::string err, error, want;
  };
  const std::vector<Case> table = {
      {"ERROR: a\nWrong password : x.txt \n", "exit status 2", "密码错误: : x.txt"},
      {"Cannot open file\n", "exit status 2", "Cannot open: file"},
      {"Cannot open " + tail500, "", "Cannot open: " + std::string(189 - 1, 'x')},
      {"  \n", "exit status 2", "exit status 2"},
      {"", "未找到 7z 引擎", "未找到 7z 引擎"},
      {"Headers Error then Data error", "", "Data error: "},
      {"  nothing known " + tail500 + "\n", "exit status 1", "nothing known " + tail500},
      {"No files to process", "", "No files to process: "},
  };
  for (const auto& c : table) EXPECT_EQ(cleanErr(c.err, c.error), c.want) << c.err;

  EXPECT_TRUE(cleanErr(fixture("test-wrong-password-7zz2602.stderr.txt"), "exit status 2")
                  .starts_with("密码错误"));
  EXPECT_EQ(cleanErr(fixture("compress-unsupported-type-7zz2602.stderr.txt"), "exit status 2"),
            "ERROR: :\nUnsupported archive type");
}

TEST(CleanErr, CutCharacterBecomesReplacement) {
  // "Data error" + 188 ASCII bytes + a three-byte character: the cut keeps its first byte.
  std::string err = "Data error" + std::string(188, 'y') + "中文";
  std::string msg = cleanErr(err, "");
  ASSERT_EQ(msg.size(), std::string("Data error: ").size() + 188 + 2);
  std::string page = toJsonText(ojson(msg));
  EXPECT_NE(page.find("yy\xEF\xBF\xBD\""), std::string::npos) << page;
}

}  // namespace
}  // namespace tdr
