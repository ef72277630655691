#pragma once
// Progress in the archiver's standard output. The archiver rewrites its percentage in place
// (backspaces, or carriage returns) rather than on new lines, so the stream is cut into
// segments at line feed, carriage return and backspace, and each segment is matched on its own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tdr {

// The percentage a segment starts with: optional white space, one to three ASCII digits, a
// percent sign, then white space or the segment's end. White space is space, tab, line feed,
// form feed and carriage return. -1 when the segment carries none.
int matchProgress(std::string_view segment);

// The item a segment names, as -bb1 prints it while a job runs: "+ name" (added), "- name"
// (extracted), "T name" (tested). Nothing for any other segment.
struct ItemSegment {
  char mark;
  std::string_view name;
};
std::optional<ItemSegment> matchItem(std::string_view segment);
// The item a percentage segment names after its count, as the archiver shows the file it is
// at: " 88% 4103 - d12/file.txt". Nothing when it names none.
std::optional<ItemSegment> matchProgressItem(std::string_view segment);

// A size the archiver announces before its percentages: the new data of an update ("Add new
// data to archive: 1 folder, 3 files, 2048 bytes (2 KiB)"), the old data it keeps ("Keep old
// data in archive: …"), or an opened archive's physical size ("Physical Size = 30302133").
struct SizeSegment {
  enum class Kind { NewData, KeptData, ArchiveSize };
  Kind kind;
  int64_t bytes;
};
std::optional<SizeSegment> matchSize(std::string_view segment);

// Longest segment, with the byte that ends it, that is still matched.
inline constexpr size_t kMaxProgressSegment = 1024 * 1024;

// Cuts a stream fed in chunks into segments and reports, in order, every one that carries a
// percentage (with the segment, no separator), and, to the optional reports, every item and
// size segment. Empty segments are skipped. A segment longer than the limit ends matching for
// the rest of the stream.
class ProgressScanner {
 public:
  using Report = std::function<void(int percent, std::string_view segment)>;
  using ItemReport = std::function<void(const ItemSegment& item)>;
  using SizeReport = std::function<void(const SizeSegment& size)>;
  struct Reports {
    Report percent;
    ItemReport item;
    SizeReport size;
  };
  explicit ProgressScanner(Report report, size_t maxSegment = kMaxProgressSegment);
  explicit ProgressScanner(Reports reports, size_t maxSegment = kMaxProgressSegment);

  void feed(std::string_view chunk);
  // The end of the stream: a last segment without a separator still counts.
  void finish();
  // False once a segment has been too long.
  bool matching() const { return !stopped_; }

 private:
  void segment(std::string_view seg);

  Reports reports_;
  size_t maxSegment_;
  std::string partial_;  // the unfinished segment carried over from earlier chunks
  bool stopped_ = false;
};

// A percentage at the start of a progress line: optional white space, one to three ASCII
// digits, "%" and one white-space character. With endIsSpace the end of the text also counts
// as that character (a segment cut at a backspace ends right after its "%").
struct ProgressMatch {
  int percent = 0;
  size_t length = 0;  // bytes matched, the white-space character included when present
};
std::optional<ProgressMatch> matchProgressPrefix(std::string_view line, bool endIsSpace = false);

// The detail text of one progress line.
std::string trimDetail(std::string_view line);
// The detail of a progress segment, or nothing when only white space follows its percentage
// (bare percentages only move the progress).
std::optional<std::string> segmentDetail(std::string_view segment);

}  // namespace tdr
