/*
 * Turns the archiver's output stream into percentage, item and size reports. Chunks enter through
 * feed, which cuts them at separators, carries an unfinished tail in partial_ and hands each
 * complete segment to segment(), where the first matcher that accepts it decides the report.
 * finish must follow the last chunk, or a tail without a separator is lost. Once a segment exceeds
 * the limit, stopped_ stays set and later input is ignored. The remaining functions work on single
 * lines and keep no state.
 */
#include "engine/read/progress.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/read/text.h"

namespace tdr {

namespace {

bool isSeparator(char c) { return c == '\n' || c == '\r' || c == '\b'; }

// Index of the first separator in s, or s.size(). Output runs to gigabytes of mostly plain
// text, so eight bytes are tested at a time for holding any of the three separator bytes.
size_t findSeparator(std::string_view s) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  // XOR makes a byte equal to b zero, and the subtraction then sets that byte's high bit. A borrow
  // can also mark a neighbouring byte, so the result tells only that a match exists; the byte loop
  // below finds where.
  auto hasByte = [](uint64_t w, unsigned char b) {
    uint64_t x = w ^ (ones * b);
    return (x - ones) & ~x & highs;
  };
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    // memcpy because the text need not be aligned for a 64-bit read.
    std::memcpy(&w, s.data() + i, 8);
    if (hasByte(w, '\n') | hasByte(w, '\r') | hasByte(w, '\b')) break;
  }
  while (i < s.size() && !isSeparator(s[i])) ++i;
  return i;
}

}  // namespace

int matchProgress(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isPatternSpace(s[i])) ++i;
  int value = 0;
  size_t digits = 0;
  // Stopping at four digits keeps value small while still telling "1000%" from a valid count.
  // Values up to 999 pass, so the result is not capped at 100.
  while (i < s.size() && isDigit(s[i]) && digits < 4) {
    value = value * 10 + (s[i] - '0');
    ++digits;
    ++i;
  }
  if (digits == 0 || digits > 3) return -1;
  if (i >= s.size() || s[i] != '%') return -1;
  ++i;
  if (i < s.size() && !isPatternSpace(s[i])) return -1;
  return value;
}

std::optional<ItemSegment> matchItem(std::string_view s) {
  if (s.size() < 3 || s[1] != ' ') return std::nullopt;
  if (s[0] != '+' && s[0] != '-' && s[0] != 'T') return std::nullopt;
  return ItemSegment{s[0], s.substr(2)};
}

std::optional<ItemSegment> matchProgressItem(std::string_view s) {
  // matchProgress allows just white space and digits before its sign, so when it succeeds the
  // first '%' is the one it matched. In " 88% 4103 - d12/file.txt" the count 4103 is skipped and
  // matchItem gets "- d12/file.txt".
  const size_t percent = s.find('%');
  if (percent == std::string_view::npos || matchProgress(s) < 0) return std::nullopt;
  size_t i = percent + 1;
  while (i < s.size() && s[i] == ' ') ++i;
  const size_t digits = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == digits || i >= s.size() || s[i] != ' ') return std::nullopt;
  auto item = matchItem(s.substr(i + 1));
  if (!item || item->name.empty()) return std::nullopt;
  return item;
}

namespace {

// Digits at the start of s as a number; nothing without a digit or on overflow.
std::optional<int64_t> leadingNumber(std::string_view s) {
  int64_t v = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Checked before multiplying: v is at most 922337203685477579 here, so v * 10 + 9 still fits.
    if (v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (i == 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SizeSegment> matchSize(std::string_view s) {
  constexpr std::string_view kNewData = "Add new data to archive: ";
  constexpr std::string_view kKeptData = "Keep old data in archive: ";
  constexpr std::string_view kPhysical = "Physical Size = ";
  if (s.starts_with(kPhysical)) {
    std::string_view rest = s.substr(kPhysical.size());
    auto n = leadingNumber(rest);
    // The whole value must be the number.
    if (!n || rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return SizeSegment{SizeSegment::Kind::ArchiveSize, *n};
  }
  const bool kept = s.starts_with(kKeptData);
  if (!kept && !s.starts_with(kNewData)) return std::nullopt;
  const size_t head = kept ? kKeptData.size() : kNewData.size();
  // "…, 194442320 bytes (186 MiB)": the number right before the last " bytes".
  const size_t at = s.rfind(" bytes");
  if (at == std::string_view::npos || at <= head) return std::nullopt;
  // Walks back from " bytes" over the digits, so in "3 files, 2048 bytes (2 KiB)" it stops at the
  // space before 2048 and the earlier counts are ignored.
  size_t from = at;
  while (from > head && isDigit(s[from - 1])) --from;
  if (from == at) return std::nullopt;
  auto n = leadingNumber(s.substr(from, at - from));
  if (!n) return std::nullopt;
  return SizeSegment{kept ? SizeSegment::Kind::KeptData : SizeSegment::Kind::NewData, *n};
}

ProgressScanner::ProgressScanner(Report report, size_t maxSegment)
    : ProgressScanner(Reports{std::move(report), {}, {}}, maxSegment) {}

ProgressScanner::ProgressScanner(Reports reports, size_t maxSegment)
    : reports_(std::move(reports)), maxSegment_(maxSegment) {
  partial_.reserve(64 * 1024);
}

void ProgressScanner::segment(std::string_view seg) {
  if (seg.empty()) return;
  // A percentage ends the matching even when no percent report is set. The views passed on point
  // into the caller's chunk or partial_, so a report must copy what it keeps.
  if (int percent = matchProgress(seg); percent >= 0) {
    if (reports_.percent) reports_.percent(percent, seg);
    return;
  }
  if (reports_.item) {
    if (auto item = matchItem(seg)) {
      reports_.item(*item);
      return;
    }
  }
  if (reports_.size) {
    if (auto size = matchSize(seg)) reports_.size(*size);
  }
}

void ProgressScanner::feed(std::string_view chunk) {
  while (!stopped_ && !chunk.empty()) {
    const size_t cut = findSeparator(chunk);
    // Uses >= because the separator still to come needs a byte too: with a limit of 8, seven bytes
    // may wait but eight may not. This gives the same outcome however the stream is chunked.
    if (cut == chunk.size()) {
      // No separator yet: keep the start of the segment, unless it can no longer fit.
      if (partial_.size() + chunk.size() >= maxSegment_) {
        stopped_ = true;
        partial_ = std::string();
        return;
      }
      partial_.append(chunk);
      return;
    }
    // A segment and its separator must fit the limit together.
    if (partial_.size() + cut + 1 > maxSegment_) {
      stopped_ = true;
      partial_ = std::string();
      return;
    }
    // A segment lying whole in the chunk is matched in place without copying. If " 4" was carried
    // over and "5%\b" arrives, the joined " 45%" is matched instead.
    if (partial_.empty()) {
      segment(chunk.substr(0, cut));
    } else {
      partial_.append(chunk.substr(0, cut));
      segment(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(cut + 1);
  }
}

void ProgressScanner::finish() {
  if (stopped_) return;
  segment(partial_);
  // Clearing makes a second call harmless, since an empty segment is skipped.
  partial_.clear();
}

std::optional<ProgressMatch> matchProgressPrefix(std::string_view line, bool endIsSpace) {
  size_t p = 0;
  while (p < line.size() && isPatternSpace(line[p])) ++p;
  size_t digits = p;
  while (p < line.size() && isDigit(line[p]) && p - digits < 4) ++p;
  size_t n = p - digits;
  if (n < 1 || n > 3 || p >= line.size() || line[p] != '%') return std::nullopt;
  ProgressMatch m;
  for (size_t i = digits; i < p; ++i) m.percent = m.percent * 10 + (line[i] - '0');
  ++p;  // the percent sign
  if (p < line.size()) {
    if (!isPatternSpace(line[p])) return std::nullopt;
    m.length = p + 1;
  } else {
    if (!endIsSpace) return std::nullopt;
    m.length = p;
  }
  return m;
}

std::string trimDetail(std::string_view line) {
  std::string_view t = trimSpace(line);
  // Trimming comes first, so a bare "45% " has lost the white space the match needs and is
  // returned as "45%", whereas "45% 12 - a.txt" gives "12 - a.txt".
  if (auto m = matchProgressPrefix(t)) return std::string(trimSpace(t.substr(m->length)));
  return std::string(t);
}

std::optional<std::string> segmentDetail(std::string_view segment) {
  std::string_view t = trimSpace(segment);
  auto m = matchProgressPrefix(t);
  // Also reached for a bare percentage, whose trailing space was trimmed above, so a returned
  // detail is never empty.
  if (!m) return std::nullopt;
  return std::string(trimSpace(t.substr(m->length)));
}

}  // namespace tdr
