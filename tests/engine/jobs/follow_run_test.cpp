#include <gtest/gtest.h>

#include "engine/jobs/jobs.h"
#include "engine/read/progress.h"
#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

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

}  // namespace
}  // namespace tdr
