#pragma once
// Pure readers of the archiver's text output, and the short texts made from it. None of them
// uses std::regex: the archiver's lines can be megabytes long.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

// A signed decimal 64-bit number with an optional sign and nothing else.
std::optional<int64_t> parseInt64(std::string_view s);

// White space of the archiver's patterns: space, tab, line feed, form feed, carriage return.
bool isPatternSpace(char c);
// Removes white space (the pattern's, and vertical tab) at both ends.
std::string_view trimSpace(std::string_view s);

// A percentage at the start of a progress line: optional white space, one to three ASCII
// digits, "%" and one white-space character. With endIsSpace the end of the text also counts
// as that character (a segment cut at a backspace ends right after its "%").
struct ProgressMatch {
  int percent = 0;
  size_t length = 0;  // bytes matched, the white-space character included when present
};
std::optional<ProgressMatch> matchProgressPrefix(std::string_view line, bool endIsSpace = false);

// A "Name = value" line of the technical listing: the name of ASCII letters and spaces.
struct NameValue {
  std::string_view name;
  std::string_view value;
};
std::optional<NameValue> matchNameValue(std::string_view line);

// A line of the technical listing as its record readers take it, from the text between two
// line feeds. Only the line end comes off: a value is kept to the byte, trailing spaces, tabs
// and carriage returns of a member's name included.
struct ListingLine {
  enum Kind {
    Blank,        // white space only: the end of a record
    Rule,         // "--" and the like: the end of a record
    MembersRule,  // "----------": the end of a record, the members' records follow
    Heading,      // a rule that carries the word "Path": nothing
    Field,        // "Name = value" with a value
    Other,
  } kind = Other;
  NameValue field;  // a view into the line given
};
ListingLine readListingLine(std::string_view line);

// The records of a listing as parseListSLT cuts them, each handed over as its fields (views
// into text, valid during the call; a member's Path as listed, not yet slash-separated) and
// whether it comes after the members' rule. For readers that want a few fields of many
// records without building them as JSON. The archive's comment is the field "Comment" of the
// record it stands in.
void forEachListingRecord(
    std::string_view text,
    const std::function<void(const std::vector<NameValue>& fields, bool members)>& onRecord);

// The archive's comment in a listing. One that holds a line feed stands between a line "{"
// after "Comment = " and the last line that is exactly "}"; inside, any text can stand,
// listing-like lines included, so none of it may be read as the archiver's own lines.
struct ArchiveComment {
  size_t begin = 0;  // offset of the "{" line
  size_t end = 0;    // offset just after the closing "}" line (and its line feed)
  std::string_view body;
};
std::optional<ArchiveComment> findArchiveComment(std::string_view text);

// The listing cut into records, one per block of name-and-value lines. The archive's comment
// is read as its block's "Comment" value, never as lines of its own.
ojson parseListSLT(std::string_view text);
// A member's path as listed with separator between its parts, with '/' there instead: what
// everything above the listing splits on.
void slashSeparated(std::string& path, char separator);
// Whether the archiver's output of a job that named its members says it reached none of them:
// an extraction's "No files to process", a deletion ('d') without its line "Delete data from
// archive: ...". It says "Everything is Ok" either way.
bool saysNoMemberMatched(std::string_view out, char command);
// What a job whose chosen names matched nothing is told as.
inline constexpr std::string_view kNoMemberMatched = "归档中没有与所选名称相符的项";

// The archive's summary (ListingSummary): path, type, method, encrypted, encryption,
// physical_size(_h), the archive's comment left out.
ojson parseSummary(std::string_view text);
// "1023 B", "1.5 KB", "1024.0 KB", "1.00 GB" (rounded to nearest, ties to even).
std::string fmtBytes(int64_t n);

// Checksums of the chosen paths read from the archiver's hash table: [{"file", "sha256"}, ...]
// in the order chosen; a chosen folder gives a row per file in it, in the archiver's order,
// its file the folder joined with the path printed below it. Rows name only the last element
// of a path, so they are matched to the chosen paths by name and order; text in the names never
// counts as a digest. A table that can't be matched to the chosen paths is an error, never a
// guess.
struct HashTable {
  ojson results = ojson::array();
  std::string error;  // why no checksums could be read; empty on success
};
HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out);
// The same for a table of several digests ("CRC32", "SHA1", "SHA256", "MD5", in any order the
// archiver prints them): each result has a key per algorithm asked for, its name in lower case
// ("crc32"). A table without one of them is an error.
HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out,
                        const std::vector<std::string>& algorithms);

// The tables of the archiver's `i` output: what it reads and writes, by its own account.
struct EngineTables {
  struct Format {
    std::string name;
    std::string firstExtension;
    bool writable = false;  // the row's first flag is "C": it creates and updates archives
  };
  struct Codec {
    std::string name;
    std::string id;  // hexadecimal, as printed
    bool encoder = false;
    bool decoder = false;
  };
  // Both the "Formats:" and the "Codecs:" table were found with rows of the expected shape;
  // otherwise nothing below is to be trusted.
  bool read = false;
  std::vector<Format> formats;
  std::vector<Codec> codecs;
  std::vector<std::string> hashers;
};
EngineTables readEngineTables(std::string_view out);

// The first line of the `i` output that isn't blank: the archiver's name and version.
std::string engineVersionLine(std::string_view out);

// The probe's result from the `i` output: exe, version (the first line), methods and
// encryption (the codecs the engine has), formats (whether it has both 7z and zstd), hashers,
// and what the page may offer: writable_formats, writable_methods and encryption_methods in
// the page's own values. An output whose tables can't be read offers every choice.
ojson probeResult(const std::string& exe, std::string_view out);

// How the application names the engine it found, from its version line: "7-Zip 26.02", the
// ZS fork under its own name, or plain "7-Zip" when the line says nothing readable.
struct EngineTexts {
  std::string note;      // "基于 7-Zip 26.02 引擎"
  std::string line;      // "7-Zip 26.02 引擎"
  std::string hashNote;  // "引擎: 7-Zip 26.02 SHA256"
};
EngineTexts engineTexts(std::string_view versionLine);

// The detail text of one progress line.
std::string trimDetail(std::string_view line);
// The detail of a progress segment, or nothing when only white space follows its percentage
// (bare percentages only move the progress).
std::optional<std::string> segmentDetail(std::string_view segment);

// Why a run failed, as people say it.
enum class FailureKind {
  NeedPassword,  // encrypted, and no password was given
  WrongPassword,
  NoSpace,
  PermissionDenied,
  MissingVolume,
  Damaged,
  NotArchive,
  MissingFile,
  UnsupportedFormat,  // a format the archiver can't write
  UnsupportedMethod,  // a method the archiver can't decode
  MethodNotAllowed,   // a method or setting the chosen format can't hold
  CannotWrite,
  NoFiles,
  Other,
};
struct Failure {
  FailureKind kind = FailureKind::Other;
  // A short Chinese sentence, then, where they help, the file concerned and the archiver's
  // own words in parentheses: "找不到文件: a.txt (errno=2 : No such file or directory)".
  std::string text;
};
// From a failed run's standard error and error text. archive, when the run read one, tells a
// set cut short by a missing volume from a damaged archive.
Failure explainFailure(std::string_view stderrText, std::string_view error,
                       std::string_view archive = {});
// The members a failed extraction wrote from a wrong password and kept because only their check
// failed ("ERROR: CRC Failed in encrypted file. Wrong password? : d/a.txt"): what they hold is
// noise. Their paths as written, with '/' between the parts.
std::vector<std::string> writtenFromWrongPassword(std::string_view stderrText);
// Every file a failed run named in an error line ("ERROR: Data Error : d/a.txt", "ERROR: errno=28
// : No space left on device : /x/out/a.bin"): the text after the line's last " : ", with '/'
// between the parts. None of them is whole.
std::vector<std::string> namedInErrors(std::string_view stderrText);
// explainFailure's text.
std::string cleanErr(std::string_view stderrText, std::string_view error,
                     std::string_view archive = {});

}  // namespace tdr
