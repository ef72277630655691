#include "engine/read/listing_text.h"

#include <algorithm>

#include "engine/read/listing_summary.h"
#include "engine/read/path_separator.h"
#include "engine/read/text.h"

namespace tdr {
namespace {

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

}  // namespace

std::optional<NameValue> matchNameValue(std::string_view line) {
  // The name can't hold "=", so only the line's first "=" can be the middle of " = ".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq < 2 || eq + 1 >= line.size()) return std::nullopt;
  if (line[eq - 1] != ' ' || line[eq + 1] != ' ') return std::nullopt;
  std::string_view name = line.substr(0, eq - 1);
  for (char c : name) {
    if (!isNameChar(c)) return std::nullopt;
  }
  std::string_view value = line.substr(eq + 2);
  if (value.find('\n') != std::string_view::npos) return std::nullopt;
  return NameValue{name, value};
}

std::optional<ArchiveComment> findArchiveComment(std::string_view text) {
  // The comment can only open in the archive's own blocks, which end at the rule above the
  // members; every line up to its "{" is the archiver's own.
  std::string_view prev;
  std::optional<size_t> open;
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = withoutCR(text.substr(pos, end - pos));
    if (line == "----------") return std::nullopt;
    if (line == "{" && trimSpace(prev) == "Comment =") {
      open = pos;
      break;
    }
    prev = line;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!open) return std::nullopt;
  ArchiveComment c;
  c.begin = *open;
  size_t bodyStart = text.find('\n', *open);
  bodyStart = bodyStart == std::string_view::npos ? text.size() : bodyStart + 1;
  // Members' names and comments never hold a line feed, so no line after the comment is "}":
  // the last such line closes it.
  for (size_t at = text.size(); at > bodyStart;) {
    size_t brace = text.rfind('}', at - 1);
    if (brace == std::string_view::npos || brace < bodyStart) break;
    at = brace;
    if (text[brace - 1] != '\n') continue;
    size_t after = brace + 1;
    if (after < text.size() && text[after] == '\r') ++after;
    if (after < text.size() && text[after] != '\n') continue;
    // The line feed before the "}" ends the last line of the comment, it isn't part of it.
    c.body = text.substr(bodyStart, brace > bodyStart ? brace - 1 - bodyStart : 0);
    c.end = after < text.size() ? after + 1 : text.size();
    return c;
  }
  // Never closed (output cut short): nothing after the "{" is the archiver's own.
  c.body = text.substr(bodyStart);
  c.end = text.size();
  return c;
}

namespace {

// Calls f for each line of the listing except those of the archive's comment, which is handed
// to onComment whole instead.
template <typename F, typename C>
void forEachListingLine(std::string_view text, F&& f, C&& onComment) {
  std::optional<ArchiveComment> comment = findArchiveComment(text);
  size_t start = 0;
  while (true) {
    if (comment && start == comment->begin) {
      onComment(comment->body);
      start = comment->end;
      comment.reset();
      if (start >= text.size()) {
        f(std::string_view());
        return;
      }
      continue;
    }
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

void slashSeparated(std::string& path, char separator) {
  if (separator == '/') return;
  std::replace(path.begin(), path.end(), separator, '/');
}

ListingLine readListingLine(std::string_view line) {
  // 7z.exe ends its lines with CR LF; 7zz with the line feed alone, so a carriage return
  // before it is the name's own.
  if (listedLinesEndCRLF()) line = withoutCR(line);
  ListingLine l;
  const std::string_view bare = trimSpace(line);
  if (bare.empty()) {
    l.kind = ListingLine::Blank;
  } else if (startsWith(bare, "--")) {
    if (bare.find("----") != std::string_view::npos && bare.find("Path") != std::string_view::npos)
      l.kind = ListingLine::Heading;
    else
      l.kind = bare == "----------" ? ListingLine::MembersRule : ListingLine::Rule;
  } else {
    // The name starts the line; the value runs to its end.
    while (isPatternSpace(line.front())) line.remove_prefix(1);
    // A value-less line ("CRC = ") says nothing.
    if (auto nv = matchNameValue(line); nv && !nv->value.empty()) {
      l.kind = ListingLine::Field;
      l.field = *nv;
    }
  }
  return l;
}

void forEachListingRecord(
    std::string_view text,
    const std::function<void(const std::vector<NameValue>& fields, bool members)>& onRecord) {
  bool members = false;
  std::vector<NameValue> fields;
  // A member's block has a dozen lines.
  fields.reserve(16);
  auto flush = [&](bool after) {
    if (!fields.empty()) onRecord(fields, after);
    fields.clear();
  };
  forEachListingLine(
      text,
      [&](std::string_view raw) {
        const ListingLine l = readListingLine(raw);
        switch (l.kind) {
          case ListingLine::Blank:
          case ListingLine::Rule:
            flush(members);
            break;
          case ListingLine::MembersRule:
            flush(members);
            members = true;
            break;
          case ListingLine::Field:
            fields.push_back(l.field);
            break;
          case ListingLine::Heading:
          case ListingLine::Other:
            break;
        }
      },
      // The comment's body is a view into text, like every other value.
      [&](std::string_view comment) {
        fields.push_back({"Comment", comment});
      });
  flush(members);
}

ojson parseListSLT(std::string_view text) {
  const char separator = listedPathSeparator();
  ojson records = ojson::array();
  forEachListingRecord(text, [&](const std::vector<NameValue>& fields, bool members) {
    ojson o = ojson::object();
    o.get_ref<ojson::object_t&>().reserve(fields.size());
    for (const auto& f : fields) {
      std::string value(f.value);
      // The records above the rule are the archive's own; its path is a path of this system's.
      if (members && f.name == "Path") slashSeparated(value, separator);
      o[std::string(f.name)] = std::move(value);
    }
    records.push_back(std::move(o));
  });
  return records;
}

bool saysNoMemberMatched(std::string_view out, char command) {
  if (command == 'd') return out.find("\nDelete data from archive: ") == std::string_view::npos;
  return out.find("\nNo files to process") != std::string_view::npos;
}

ojson parseSummary(std::string_view text) {
  ListingSummary s;
  bool members = false;
  forEachListingLine(
      text,
      [&](std::string_view raw) {
        const ListingLine l = readListingLine(raw);
        if (l.kind == ListingLine::Field) {
          s.field(members, l.field.name, l.field.value);
        } else if (l.kind != ListingLine::Heading && l.kind != ListingLine::Other) {
          s.endRecord();
          if (l.kind == ListingLine::MembersRule) members = true;
        }
      },
      [](std::string_view) {});
  s.endRecord();
  return s.toJson();
}

}  // namespace tdr
