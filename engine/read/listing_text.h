#pragma once
// The archiver's technical listing ("l -slt") read as records of name-and-value lines.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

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

}  // namespace tdr
