#pragma once
// Reading the archiver's technical listing (`l -slt`) as it arrives and writing the answer's
// JSON text straight away: a listing of a million entries never becomes a million JSON values.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/read/listing_summary.h"

namespace tdr {

// Appends s as a JSON string. Text that isn't valid UTF-8 is written with U+FFFD in place of
// each broken sequence, exactly as toJsonText writes it.
void appendJsonString(std::string& out, std::string_view s);
// Whether s is valid UTF-8 (as toJsonText judges it).
bool isValidUtf8(std::string_view s);

// Whether a zip entry's "Characteristics" say its name is UTF-8 (the flag, or a Unicode path
// field the archiver shows instead of the legacy name).
bool namedInUtf8(std::string_view characteristics);

// How entries' names are read when the archiver printed bytes of another encoding than UTF-8.
struct NameReading {
  // From the names that aren't UTF-8 and the encoding asked for ("" or "auto"): the encoding
  // to read them with, or "UTF-8" / "raw" to leave them as printed.
  std::function<std::string(const std::vector<std::string>& oddNames, const std::string& requested)>
      choose;
  // One name read with an encoding as UTF-8, or nothing when it can't be read with it.
  std::function<std::optional<std::string>(std::string_view raw, const std::string& encoding)>
      decode;
  // A zip's names without the UTF-8 flag: the one code page they share, and one such name read
  // whole with it (valid UTF-8 or not).
  std::function<std::string(const std::vector<std::string>& unflagged,
                            const std::string& requested)>
      chooseZip;
  std::function<std::optional<std::string>(std::string_view raw, const std::string& encoding)>
      decodeLegacy;
};

// Text appended in blocks of bounded size, so growing never copies (nor briefly doubles) what
// is already written.
class TextBlocks {
 public:
  std::string& tail();  // the block to append to
  // Appends text of any length, filling each block before the next is begun.
  void append(std::string_view text);
  size_t size() const;
  // Appends everything to out, releasing each block once copied.
  void moveInto(std::string& out);
  // Appends everything to out and empties the blocks, keeping the first block's memory for
  // what is written next: a text handed out piece by piece reuses the same memory.
  void drainInto(std::string& out);

 private:
  std::vector<std::string> blocks_;
  size_t sealed_ = 0;  // bytes in all blocks but the last
};

// Where a compact listing's pieces go while it is read.
struct ListingParts {
  // One piece of entries (ListingStream::takeViewPart); may block while its reader is behind.
  std::function<void(std::string_view piece)> part;
  // The pieces handed out so far no longer count: the answer will hold every entry.
  std::function<void()> restart;
  // Entries gathered before a piece is handed out (the first piece goes at once, so the page
  // can show the archive's root early).
  size_t batch = 4096;
};

// The two answers made from one listing.
enum class ListingShape {
  Records,  // {"code":0,"entries":[{record}...],"summary":{...}}
  View,     // {"code":0,"summary":{...},"header":[...],"dirs":[...],"dir":[...],"name":[...],...}
};

// The summary keys that describe how names were read.
struct NameEncodingNote {
  std::string encoding = "UTF-8";
  bool automatic = true;
};

// A tar read from inside a compressed stream (a tarball): the stream's own records describe
// the archive too and come first, the tar's nameless record takes the tar's name, and the
// summary names the archive and the tarball's type ("tar.gz").
struct OuterLayer {
  std::vector<std::string> records;  // each record as JSON object text
  std::string innerName;
  std::string path;
  std::string type;
};

// Fed the listing in chunks as the archiver prints it; the records are the name-and-value
// blocks, the archive's comment read as its block's "Comment" value (see findArchiveComment).
// The records before the rule that opens the members ("----------") describe the archive.
class ListingStream {
 public:
  // decode, when set, reads every entry's "Path" (not the archive's own records); with
  // onlyOdd, only the paths that aren't valid UTF-8.
  explicit ListingStream(ListingShape shape,
                         std::function<std::optional<std::string>(std::string_view)> decode = {},
                         bool onlyOdd = false);
  ~ListingStream();
  ListingStream(const ListingStream&) = delete;
  ListingStream& operator=(const ListingStream&) = delete;

  // Before anything is fed: the listing is a tarball's tar.
  void setOuterLayer(OuterLayer layer);
  // Before anything is fed: how a zip entry without the UTF-8 flag has its non-ASCII path read
  // (every byte of it); without, such paths are read like any other.
  void setLegacyDecode(std::function<std::optional<std::string>(std::string_view)> decode) {
    legacyDecode_ = std::move(decode);
  }

  void feed(std::string_view chunk);
  // Takes a whole listing at once (no copy) and reads it.
  void feedWhole(std::string&& text);
  // Ends the listing: the answer's JSON text. The stream is spent afterwards.
  std::string finish(const NameEncodingNote& note);
  // The compact listing handed out while it is read: the entries written since the last call,
  // as JSON object text {"dirs":[...],"dir":[...],"name":[...],"size":[...],"packed":[...],
  // "mtime":[...],"is_dir":[...]}, "dirs" holding only the folders new since then ("dir" counts
  // over all of them); empty text when no entry was written. What is taken leaves the stream,
  // so finish() then writes only the rest: each column of the whole answer is the pieces' and
  // the rest's columns joined with ",", byte for byte.
  std::string takeViewPart();
  // Entries written since the last takeViewPart.
  size_t entriesSincePart() const { return entries_ - partEntries_; }

  // The archiver's text as fed, unchanged (kept for a failure's answer and a second reading).
  std::string takeText();
  // Entries' paths that aren't valid UTF-8 (the first ones; at most kOddNamesKept).
  const std::vector<std::string>& oddNames() const { return oddNames_; }
  // A zip's entries without the UTF-8 flag whose paths aren't ASCII (the first ones; at most
  // kOddNamesKept), valid UTF-8 or not: their names share one code page.
  const std::vector<std::string>& unflaggedNames() const { return unflagged_; }
  // The method the summary names (see ListingSummary::method).
  std::optional<std::string> method() const { return summary_.method(); }
  static constexpr size_t kOddNamesKept = 1000;
  size_t headerRecords() const { return headerRecords_; }
  // The type the archiver named for the file (its summary's "Type"), empty before it is read.
  const std::string& archiveType() const { return summary_.type(); }
  size_t entryCount() const { return entries_; }

 private:
  struct Field {
    size_t name, nameLen, value, valueLen;  // offsets into text_
  };
  void compact();
  void processLines();
  void line(size_t begin, size_t end);
  void setField(size_t name, size_t nameLen, size_t value, size_t valueLen);
  void flush();
  void writeRecord(std::string& out, int pathField, const std::string* decodedPath,
                   const std::string* addedPath = nullptr);
  void writeViewEntry(int pathField, const std::string* decodedPath);
  std::string_view value(const Field& f) const { return {text_.data() + f.value, f.valueLen}; }
  std::string_view name(const Field& f) const { return {text_.data() + f.name, f.nameLen}; }
  int findField(std::string_view name) const;
  std::string summaryText(const NameEncodingNote& note) const;
  void finishComment();

  ListingShape shape_;
  std::optional<OuterLayer> outer_;
  std::function<std::optional<std::string>(std::string_view)> decode_;
  std::function<std::optional<std::string>(std::string_view)> legacyDecode_;
  bool onlyOdd_;
  std::optional<bool> zip_;  // the archive is a zip, known at its first entry
  bool oemNames_ = false;    // every name is in the archive's OEM code page (cab, lzh)
  char separator_;           // between the parts of a member's path as listed
  // The archiver's text as it came, in blocks (growing never copies it nor briefly doubles it).
  TextBlocks raw_;
  // The lines being read: what is already read is dropped as more comes, so this holds about
  // one chunk and the record it is in. A whole text handed over (feedWhole) is read in place.
  std::string text_;
  size_t pos_ = 0;              // start of the first line not yet read
  size_t scanned_ = 0;          // no line feed in [pos_, scanned_)
  bool prevIsComment_ = false;  // the line before was "Comment ="
  size_t prevStart_ = 0;        // where that line starts
  bool commentPossible_ = true;
  std::optional<size_t> holdFrom_;  // offset of the comment's "{" line
  bool membersStarted_ = false;
  size_t headerRecords_ = 0;
  size_t entries_ = 0;
  std::vector<Field> fields_;
  size_t nFields_ = 0;
  std::vector<std::string> oddNames_;
  std::vector<std::string> unflagged_;

  // The answer being written.
  TextBlocks records_;  // Records: the entries; View: the header records
  bool firstRecord_ = true;
  bool firstHeader_ = true;
  size_t partEntries_ = 0;  // entries handed out by takeViewPart
  struct View;
  View* view_ = nullptr;

  ListingSummary summary_;
};

}  // namespace tdr
