// Cutting the archiver's output into segments and finding the percentage in each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/read/progress.h"

namespace tdr {
namespace {

TEST(MatchProgress, Pattern) {
  struct Case {
    std::string segment;
    int want;
  };
  const Case cases[] = {
      {" 45% dir/file.txt", 45},
      {"7% x", 7},
      {"100% ", 100},
      {"999%\t", 999},
      {"  5%", 5},  // the segment's end stands for the white space after the sign
      {"\t\f 12%\fx", 12},
      {"045% a", 45},
      {"1234% a", -1},
      {"45%a", -1},
      {"45 % a", -1},
      {"% a", -1},
      {"x 45% a", -1},
      {"-5% a", -1},
      {"\v5% a", -1},  // vertical tab isn't white space here
      {"", -1},
      {"   ", -1},
      {"\xd9\xa5% a", -1},  // an Arabic-Indic digit isn't a digit here
  };
  for (const auto& c : cases) EXPECT_EQ(matchProgress(c.segment), c.want) << c.segment;
}

struct Seen {
  int percent;
  std::string segment;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.percent << ", \"" << s.segment << "\"}";
}

std::vector<Seen> scan(const std::vector<std::string>& chunks, size_t limit = kMaxProgressSegment,
                       bool* matching = nullptr) {
  std::vector<Seen> seen;
  ProgressScanner s(
      [&](int p, std::string_view seg) {
        seen.push_back({p, std::string(seg)});
      },
      limit);
  for (const auto& c : chunks) s.feed(c);
  s.finish();
  if (matching) *matching = s.matching();
  return seen;
}

TEST(ProgressScanner, SeparatorsAndChunkBoundaries) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"line feeds", {" 1% a\n 2% b\nnot progress\n"}, {{1, " 1% a"}, {2, " 2% b"}}},
      {"CR LF", {" 1% a\r\n 2% b\r\n"}, {{1, " 1% a"}, {2, " 2% b"}}},
      {"carriage returns", {" 1% a\r 2% b\r 3%"}, {{1, " 1% a"}, {2, " 2% b"}, {3, " 3%"}}},
      // 7z.exe erases its line with a carriage return, blanks and another carriage return.
      {"carriage returns and blanks",
       {" 12% 3 + a.txt\r              \r 47% 5 + b\r\n"},
       {{12, " 12% 3 + a.txt"}, {47, " 47% 5 + b"}}},
      {"backspaces", {"  5%\b\b\b\b    \b\b\b\b 47% 3 + f\b\b"}, {{5, "  5%"}, {47, " 47% 3 + f"}}},
      {"last segment without separator", {"x\n 9% end"}, {{9, " 9% end"}}},
      {"segment split across chunks",
       {" 4", "2", "% f", "ile\n 4", "3%"},
       {{42, " 42% file"}, {43, " 43%"}}},
      {"separator at chunk start", {" 1%", "\b 2%", "\n"}, {{1, " 1%"}, {2, " 2%"}}},
      {"nothing", {"", "\n\r\b\n"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.chunks), c.want) << c.name;
}

// Long plain stretches are searched several bytes at a time; a separator at any offset, next
// to any neighbour, must still cut there.
TEST(ProgressScanner, SeparatorAtEveryOffset) {
  for (char sep : {'\n', '\r', '\b'}) {
    for (size_t pad = 0; pad < 20; ++pad) {
      std::string text = " 7% " + std::string(pad, '\x0a' + 1) + sep + "12% x" + sep;
      std::vector<Seen> want{{7, text.substr(0, 4 + pad)}, {12, "12% x"}};
      EXPECT_EQ(scan({text}), want) << int(sep) << " " << pad;
    }
  }
}

TEST(ProgressScanner, OverlongSegmentEndsMatching) {
  // With a limit of 16, a segment of 15 bytes and its separator still fit; 16 bytes don't.
  const std::string fits = " 1% " + std::string(11, 'a');
  const std::string tooLong = " 2% " + std::string(12, 'a');
  bool matching = true;
  EXPECT_EQ(scan({fits + "\n 3%\n"}, 16, &matching), (std::vector<Seen>{{1, fits}, {3, " 3%"}}));
  EXPECT_TRUE(matching);
  EXPECT_EQ(scan({" 0%\n" + tooLong + "\n 3%\n 4%"}, 16, &matching),
            (std::vector<Seen>{{0, " 0%"}}));
  EXPECT_FALSE(matching);
  // The same when the long segment comes in small pieces.
  std::vector<std::string> pieces{" 0%\n"};
  for (char c : tooLong) pieces.emplace_back(1, c);
  pieces.push_back("\n 3%\n");
  EXPECT_EQ(scan(pieces, 16, &matching), (std::vector<Seen>{{0, " 0%"}}));
  EXPECT_FALSE(matching);
  // At the real limit: a 2 MiB line stops everything after it.
  std::string longLine(2 << 20, 'x');
  longLine += "\n 50% a\n";
  EXPECT_EQ(scan({longLine}), std::vector<Seen>{});
}

// The file a percentage line names, as 7zz prints it with -bb0: after the count of files done.
TEST(MatchProgressItem, TheFileAPercentageLineNames) {
  struct Case {
    std::string segment;
    std::string name;  // empty: none
  };
  const Case cases[] = {
      {" 88% 4103 - d12/file-12003.txt", "d12/file-12003.txt"},
      {"  5% 1 + a b.txt", "a b.txt"},
      {"100% 7 T 文件.txt", "文件.txt"},
      {" 88%", ""},
      {" 88% 4103", ""},
      {" 88% 4103 - ", ""},
      {" 88% - x", ""},
      {" 88% 12 = x", ""},
      {"Files: 100000", ""},
      {"- not a percentage", ""},
  };
  for (const auto& c : cases) {
    auto m = matchProgressItem(c.segment);
    ASSERT_EQ(m.has_value(), !c.name.empty()) << c.segment;
    if (!m) continue;
    EXPECT_EQ(m->name, c.name) << c.segment;
  }
}

TEST(MatchItem, MarksAndNames) {
  struct Case {
    std::string segment;
    char mark;  // 0: no item
    std::string name;
  };
  const Case cases[] = {
      {"+ dir/a.bin", '+', "dir/a.bin"},
      {"- d/", '-', "d/"},
      {"T a b.txt", 'T', "a b.txt"},
      {"+  lead", '+', " lead"},
      {"+ ", 0, ""},
      {"+x", 0, ""},
      {"U a", 0, ""},
      {"Type = 7z", 0, ""},
      {"--", 0, ""},
      {" + a", 0, ""},
  };
  for (const auto& c : cases) {
    auto m = matchItem(c.segment);
    ASSERT_EQ(m.has_value(), c.mark != 0) << c.segment;
    if (!m) continue;
    EXPECT_EQ(m->mark, c.mark);
    EXPECT_EQ(m->name, c.name);
  }
}

TEST(MatchSize, AnnouncedSizes) {
  using K = SizeSegment::Kind;
  struct Case {
    std::string segment;
    std::optional<K> kind;
    int64_t bytes;
  };
  const Case cases[] = {
      {"Add new data to archive: 1 folder, 3000 files, 194442320 bytes (186 MiB)", K::NewData,
       194442320},
      {"Add new data to archive: 1 file, 3 bytes (1 KiB)", K::NewData, 3},
      {"Keep old data in archive: 1 folder, 4 files, 30300000 bytes (29 MiB)", K::KeptData,
       30300000},
      {"Physical Size = 30302133", K::ArchiveSize, 30302133},
      {"Physical Size = 0", K::ArchiveSize, 0},
      {"Physical Size = 12 MB", std::nullopt, 0},
      {"Physical Size = ", std::nullopt, 0},
      {"Physical Size = 99999999999999999999999", std::nullopt, 0},
      {"Add new data to archive: 2 files", std::nullopt, 0},
      {"Add new data to archive:  bytes", std::nullopt, 0},
      {"1 file, 30302133 bytes (29 MiB)", std::nullopt, 0},
      {"Archive size: 30302166 bytes (29 MiB)", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto m = matchSize(c.segment);
    ASSERT_EQ(m.has_value(), c.kind.has_value()) << c.segment;
    if (!m) continue;
    EXPECT_EQ(m->kind, *c.kind) << c.segment;
    EXPECT_EQ(m->bytes, c.bytes) << c.segment;
  }
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TDR_SOURCE_DIR) / "tests/engine/fixtures" / name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Output that 7zz really wrote into a pipe with -bsp1 (captured by tools/capture-progress): the
// percentage is rewritten in place with backspaces, sometimes followed by the count of files
// done ("  7% 25"); the names of the files come as segments of their own ("+ dir/a.bin").
TEST(ProgressScanner, CapturedArchiverOutput) {
  for (const char* name : {"progress-big-file-7zz2602.txt", "progress-many-files-7zz2602.txt"}) {
    SCOPED_TRACE(name);
    std::string text = fixture(name);
    ASSERT_FALSE(text.empty());
    std::vector<Seen> seen;
    // Fed in small pieces, as a pipe may deliver it.
    ProgressScanner s([&](int p, std::string_view seg) { seen.push_back({p, std::string(seg)}); });
    for (size_t i = 0; i < text.size(); i += 7) s.feed(std::string_view(text).substr(i, 7));
    s.finish();
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(seen[i].percent, 100);
      if (i > 0) {
        EXPECT_GE(seen[i].percent, seen[i - 1].percent);
      }
      EXPECT_EQ(seen[i].segment.find_first_of("\r\n\b"), std::string::npos);
      EXPECT_EQ(seen[i].segment.find('+'), std::string::npos);
    }
    // Every percentage that the archiver wrote arrives, up to the last one.
    EXPECT_GE(seen.back().percent, 99);
    std::set<int> distinct;
    for (const auto& x : seen) distinct.insert(x.percent);
    EXPECT_GE(distinct.size(), 50u);
  }
}

}  // namespace
}  // namespace tdr
