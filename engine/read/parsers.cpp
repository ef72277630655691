#include "engine/read/parsers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "engine/read/listing_summary.h"
#include "engine/read/path_separator.h"

namespace tdr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' '; }

// Calls f for each line of text cut at line feeds (the line feed not included). A text that
// ends in a line feed yields a last, empty line, as splitting at every line feed does.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      f(text.substr(start));
      return;
    }
    f(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string_view withoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string lowerHex(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    if (mag > (UINT64_MAX - 9) / 10) return std::nullopt;
    mag = mag * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (mag > kMaxPos + 1) return std::nullopt;
    return mag == kMaxPos + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > kMaxPos) return std::nullopt;
  return static_cast<int64_t>(mag);
}

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
  auto ws = [](char c) { return isPatternSpace(c) || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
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

std::string fmtBytes(int64_t n) {
  constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  if (n < kKB) return std::to_string(n) + " B";
  char buf[64];
  if (n < kMB) {
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / kKB);
  } else if (n < kGB) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / kMB);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / kGB);
  }
  return buf;
}

namespace {

// One row of the hash table: a file's digests (one per column), or a folder (none), and the
// name as printed.
struct HashRow {
  std::vector<std::string_view> digests;  // empty for a folder
  std::string_view name;
};

bool isRule(std::string_view line) {
  if (!startsWith(line, "-")) return false;
  for (char c : line) {
    if (c != '-' && c != ' ') return false;
  }
  return true;
}

// The digest columns the archiver knows, by the heading it prints, with their width in hex
// digits.
constexpr std::array<std::pair<std::string_view, size_t>, 4> kDigestColumns = {
    {{"CRC32", 8}, {"SHA1", 40}, {"SHA256", 64}, {"MD5", 32}}};

size_t digestWidth(std::string_view heading) {
  for (const auto& [name, width] : kDigestColumns) {
    if (name == heading) return width;
  }
  return 0;
}

// The heading line: digest names, then "Size" and "Name"; the digests' names in their order.
std::optional<std::vector<std::string_view>> digestHeadings(std::string_view line) {
  std::vector<std::string_view> names;
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t stop = std::min(line.find(' ', at), line.size());
    std::string_view word = line.substr(at, stop - at);
    if (word == "Size") return names.empty() ? std::nullopt : std::optional(names);
    if (digestWidth(word) == 0) return std::nullopt;
    names.push_back(word);
    at = stop;
  }
}

// The table between the rule under "SHA256 ... Size  Name" (any of the digest columns, in the
// archiver's order) and the next rule. Every row is one line (the archiver prints a line feed
// in a name as "_") and starts with digests or blanks, never "-", so no name can end the table
// or add a row. The headings come in `columns`.
std::optional<std::vector<HashRow>> tableRows(std::string_view text,
                                              std::vector<std::string_view>& columns) {
  std::vector<std::string_view> lines;
  forEachLine(text, [&](std::string_view l) { lines.push_back(l); });
  size_t i = 0;
  std::optional<std::vector<std::string_view>> headings;
  for (; i + 1 < lines.size(); ++i) {
    if (!isRule(withoutCR(lines[i + 1]))) continue;
    headings = digestHeadings(withoutCR(lines[i]));
    if (headings) break;
  }
  if (!headings) return std::nullopt;
  columns = *headings;
  // The rule's dash runs give the columns: each digest, the size, the name.
  std::string_view rule = withoutCR(lines[i + 1]);
  std::vector<std::pair<size_t, size_t>> runs;  // start, width
  for (size_t at = 0; at < rule.size();) {
    const size_t stop = std::min(rule.find(' ', at), rule.size());
    runs.emplace_back(at, stop - at);
    at = rule.find_first_not_of(' ', stop);
    if (at == std::string_view::npos) break;
  }
  if (runs.size() != columns.size() + 2) return std::nullopt;
  for (size_t k = 0; k < columns.size(); ++k) {
    if (runs[k].second != digestWidth(columns[k])) return std::nullopt;
  }
  const size_t digestsEnd = runs[columns.size() - 1].first + runs[columns.size() - 1].second;
  const size_t nameCol = runs.back().first;
  std::vector<HashRow> rows;
  for (i += 2; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (startsWith(line, "-")) return rows;
    bool digest = line.size() > digestsEnd;
    for (size_t k = 0; k < columns.size() && digest; ++k) {
      for (size_t c = runs[k].first; c < runs[k].first + runs[k].second && digest; ++c)
        digest = isHex(line[c]);
    }
    if (digest) {
      // The digests, blanks, the size, two blanks, the name (which may itself start with
      // blanks).
      size_t p = digestsEnd;
      while (p < line.size() && line[p] == ' ') ++p;
      size_t digits = p;
      while (p < line.size() && isDigit(line[p])) ++p;
      if (p == digits || digits == digestsEnd || line.substr(p, 2) != "  " || p + 2 >= line.size())
        return std::nullopt;
      HashRow row;
      for (size_t k = 0; k < columns.size(); ++k)
        row.digests.push_back(line.substr(runs[k].first, runs[k].second));
      row.name = line.substr(p + 2);
      rows.push_back(std::move(row));
      continue;
    }
    // A folder: blanks up to the name column, then the name ending in "/".
    if (line.size() <= nameCol || line.find_first_not_of(' ') != nameCol || line.back() != '/')
      return std::nullopt;
    rows.push_back({{}, line.substr(nameCol)});
  }
  return std::nullopt;  // no closing rule: the output was cut short
}

// What the archiver prints of a name: a line feed becomes "_".
std::string printedName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\n') c = '_';
  }
  return out;
}

// A chosen path as the table will show it.
struct Chosen {
  std::string_view path;     // as chosen
  std::string_view trimmed;  // without trailing separators
  std::string printed;       // trimmed, as the archiver prints names
  size_t group = 0;          // rank of its parent folder among the chosen ones' parents
};

// The names a row may give a chosen path: its printed form's suffixes that start a component.
// A row names only the last element of an absolute path, and the whole of a relative one.
template <typename F>
void forEachRowName(std::string_view printed, F&& f) {
  f(printed);
  for (size_t at = printed.rfind('/'); at != std::string_view::npos && at > 0;
       at = printed.rfind('/', at - 1)) {
    if (at + 1 < printed.size()) f(printed.substr(at + 1));
  }
}

// The chosen paths that a name can stand for, in the order the archiver takes them; the front
// of each list is the next one it will print under that name.
class ByRowName {
 public:
  void add(std::string_view name, size_t index) { lists_[name].push_back(index); }
  std::optional<size_t> take(std::string_view name, std::vector<bool>& used) {
    auto it = lists_.find(name);
    if (it == lists_.end()) return std::nullopt;
    List& l = it->second;
    while (l.head < l.items.size() && used[l.items[l.head]]) ++l.head;
    if (l.head == l.items.size()) return std::nullopt;
    size_t i = l.items[l.head++];
    used[i] = true;
    return i;
  }

 private:
  struct List {
    std::vector<size_t> items;
    size_t head = 0;
    void push_back(size_t i) { items.push_back(i); }
  };
  std::unordered_map<std::string_view, List> lists_;
};

}  // namespace

HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out) {
  return readHashTable(chosen, out, {"SHA256"});
}

namespace {

HashTable readSlashedHashTable(const std::vector<std::string>& chosen, std::string_view out,
                               const std::vector<std::string>& algorithms);

}  // namespace

HashTable readHashTable(const std::vector<std::string>& chosen, std::string_view out,
                        const std::vector<std::string>& algorithms) {
  const char separator = listedPathSeparator();
  if (separator == '/') return readSlashedHashTable(chosen, out, algorithms);
  // The table is matched with '/' between the parts of a path on both sides where the system
  // has another separator (which no name then holds); the answer names the files as chosen.
  // Its lines end CRLF there too: a name never ends in a carriage return on such a system.
  std::string table;
  table.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    table.push_back(out[i]);
  }
  slashSeparated(table, separator);
  std::vector<std::string> slashed = chosen;
  for (auto& c : slashed) slashSeparated(c, separator);
  HashTable t = readSlashedHashTable(slashed, table, algorithms);
  for (auto& r : t.results) {
    std::string file = r.value("file", std::string());
    const auto at = std::find(slashed.begin(), slashed.end(), file);
    if (at != slashed.end()) {
      file = chosen[static_cast<size_t>(at - slashed.begin())];
    } else {
      std::replace(file.begin(), file.end(), '/', separator);
    }
    r["file"] = std::move(file);
  }
  return t;
}

namespace {

HashTable readSlashedHashTable(const std::vector<std::string>& chosen, std::string_view out,
                               const std::vector<std::string>& algorithms) {
  HashTable t;
  std::vector<std::string_view> columns;
  std::optional<std::vector<HashRow>> rows = tableRows(out, columns);
  // Each algorithm asked for: its column, and its key in the results ("sha256").
  std::vector<std::pair<size_t, std::string>> wanted;
  for (const auto& a : algorithms) {
    auto at = std::find(columns.begin(), columns.end(), a);
    if (at == columns.end()) {
      rows.reset();
      break;
    }
    std::string key = a;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    wanted.emplace_back(static_cast<size_t>(at - columns.begin()), std::move(key));
  }
  if (!rows || wanted.empty()) {
    t.error = "引擎没有给出校验表";
    return t;
  }
  // The archiver takes the chosen paths folder by folder: those under the parent folder that
  // was named first, in the order given, then those under the next one.
  std::vector<Chosen> items(chosen.size());
  std::unordered_map<std::string_view, size_t> parents;
  for (size_t i = 0; i < chosen.size(); ++i) {
    Chosen& c = items[i];
    c.path = chosen[i];
    c.trimmed = c.path;
    while (c.trimmed.size() > 1 && c.trimmed.back() == '/') c.trimmed.remove_suffix(1);
    c.printed = printedName(c.trimmed);
    size_t slash = c.trimmed.rfind('/');
    std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : c.trimmed.substr(0, slash + 1);
    c.group = parents.try_emplace(parent, parents.size()).first->second;
  }
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].group < items[b].group; });
  ByRowName byName;
  for (size_t i : order)
    forEachRowName(items[i].printed, [&](std::string_view n) { byName.add(n, i); });

  std::vector<bool> used(items.size(), false);
  std::vector<std::vector<ojson>> found(items.size());
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t folder = kNone;  // the chosen folder whose rows are being read
  std::string_view folderPrefix;
  auto record = [&wanted](std::string file, const std::vector<std::string_view>& digests) {
    ojson r = ojson::object();
    r["file"] = std::move(file);
    for (const auto& [column, key] : wanted) r[key] = lowerHex(digests[column]);
    return r;
  };
  for (const HashRow& row : *rows) {
    if (folder != kNone && row.name.size() > folderPrefix.size() &&
        row.name.starts_with(folderPrefix)) {
      if (!row.digests.empty()) {
        const Chosen& c = items[folder];
        std::string file(c.trimmed);
        if (file != "/") file += '/';
        file += row.name.substr(folderPrefix.size());
        found[folder].push_back(record(std::move(file), row.digests));
      }
      continue;
    }
    folder = kNone;
    const bool isFolder = row.digests.empty();
    std::string_view name = isFolder ? row.name.substr(0, row.name.size() - 1) : row.name;
    std::optional<size_t> match = byName.take(name, used);
    if (!match) {
      t.error = "校验表与所选文件对不上";
      return t;
    }
    if (isFolder) {
      folder = *match;
      folderPrefix = row.name;
    } else {
      found[*match].push_back(record(std::string(items[*match].path), row.digests));
    }
  }
  if (std::find(used.begin(), used.end(), false) != used.end()) {
    t.error = "校验表与所选文件对不上";
    return t;
  }
  for (auto& rowsOfOne : found) {
    for (auto& r : rowsOfOne) t.results.push_back(std::move(r));
  }
  return t;
}

}  // namespace

namespace {

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isPatternSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isPatternSpace(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

bool isFormatFlag(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+';
}
bool isCodecFlag(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }

// A format row: flags, name, extensions, signature. A format that can't write prints a space
// where "C" would stand, so its flags start with the next column.
std::optional<EngineTables::Format> formatRow(std::string_view line) {
  auto w = splitWords(line);
  if (w.size() < 2 || !allOf(w[0], isFormatFlag) || w[0].find('.') == std::string_view::npos)
    return std::nullopt;
  EngineTables::Format f;
  f.name = std::string(w[1]);
  if (w.size() > 2) f.firstExtension = std::string(w[2]);
  f.writable = w[0].front() == 'C';
  return f;
}

// A codec row: flags ("E" encodes, "D" decodes), its id in hexadecimal, its name.
std::optional<EngineTables::Codec> codecRow(std::string_view line) {
  auto w = splitWords(line);
  if (w.size() != 3 || !allOf(w[0], isCodecFlag) || !allOf(w[1], isHex)) return std::nullopt;
  EngineTables::Codec c;
  c.encoder = w[0].find('E') != std::string_view::npos;
  c.decoder = w[0].find('D') != std::string_view::npos;
  if (!c.encoder && !c.decoder) return std::nullopt;
  c.id = std::string(w[1]);
  c.name = std::string(w[2]);
  return c;
}

// A hasher row: digest size, id, name.
std::optional<std::string> hasherRow(std::string_view line) {
  auto w = splitWords(line);
  if (w.size() != 3 || !allOf(w[0], isDigit) || !allOf(w[1], isHex)) return std::nullopt;
  return std::string(w[2]);
}

// The page's values and the names the engine gives the same thing.
struct Choice {
  std::string_view value;
  std::array<std::string_view, 2> names;
};
constexpr std::array<Choice, 11> kPageFormats = {{{"7z", {"7z"}},
                                                  {"zip", {"zip"}},
                                                  {"tar", {"tar"}},
                                                  {"gzip", {"gzip", "gz"}},
                                                  {"bzip2", {"bzip2", "bz2"}},
                                                  {"xz", {"xz"}},
                                                  {"zst", {"zstd", "zst"}},
                                                  {"br", {"brotli", "br"}},
                                                  {"lz4", {"lz4"}},
                                                  {"lz5", {"lz5"}},
                                                  {"liz", {"lizard", "liz"}}}};
constexpr std::array<Choice, 10> kPageMethods = {{{"LZMA2", {"LZMA2"}},
                                                  {"ZSTD", {"ZSTD"}},
                                                  {"BROTLI", {"BROTLI"}},
                                                  {"FLZMA2", {"FLZMA2"}},
                                                  {"LZ4", {"LZ4"}},
                                                  {"LZ5", {"LZ5"}},
                                                  {"LIZARD", {"LIZARD"}},
                                                  {"PPMd", {"PPMd"}},
                                                  {"Deflate", {"Deflate"}},
                                                  {"Copy", {"Copy"}}}};
constexpr std::array<Choice, 6> kPageEncryption = {{{"7zAES", {"7zAES"}},
                                                    {"xchacha20", {"XChaCha20"}},
                                                    {"xchacha20poly1305", {"XChaCha20-Poly1305"}},
                                                    {"axp", {"AES256CTR+XChaCha20-Poly1305"}},
                                                    {"axa", {"AES256CTR+XChaCha20+Ascon"}},
                                                    {"xaa", {"XChaCha20+AES+AEGIS"}}}};

// The codecs shown as the engine's methods, and its encryption methods beyond the crypto id
// range.
constexpr std::array<std::string_view, 11> kMethods = {"LZMA2", "ZSTD",    "BROTLI", "LZ4",
                                                       "LZ5",   "LIZARD",  "FLZMA2", "PPMd",
                                                       "BZip2", "Deflate", "Copy"};

bool named(std::string_view name, const Choice& c) {
  return std::any_of(c.names.begin(), c.names.end(),
                     [&](std::string_view n) { return !n.empty() && sameName(name, n); });
}

template <size_t N>
ojson allValues(const std::array<Choice, N>& choices) {
  ojson list = ojson::array();
  for (const auto& c : choices) list.push_back(std::string(c.value));
  return list;
}

// 7-Zip's encryption codecs have ids 06F1xxxx and 06F0xxxx: the "6F" range as printed.
bool isCryptoCodec(const EngineTables::Codec& c) {
  if (c.id.size() == 7 && sameName(c.id.substr(0, 2), "6F")) return true;
  return std::any_of(kPageEncryption.begin(), kPageEncryption.end(),
                     [&](const Choice& e) { return named(c.name, e); });
}

}  // namespace

EngineTables readEngineTables(std::string_view out) {
  EngineTables t;
  enum class Section { None, Formats, Codecs, Hashers } section = Section::None;
  forEachLine(out, [&](std::string_view raw) {
    std::string_view line = withoutCR(raw);
    std::string_view bare = trimSpace(line);
    if (bare.empty()) {
      section = Section::None;
      return;
    }
    if (bare == "Formats:")
      section = Section::Formats;
    else if (bare == "Codecs:")
      section = Section::Codecs;
    else if (bare == "Hashers:")
      section = Section::Hashers;
    else if (section == Section::Formats) {
      if (auto f = formatRow(line)) t.formats.push_back(std::move(*f));
    } else if (section == Section::Codecs) {
      if (auto c = codecRow(line)) t.codecs.push_back(std::move(*c));
    } else if (section == Section::Hashers) {
      if (auto h = hasherRow(line)) t.hashers.push_back(std::move(*h));
    }
  });
  t.read = !t.formats.empty() && !t.codecs.empty();
  return t;
}

std::string engineVersionLine(std::string_view out) {
  std::string found;
  bool done = false;
  forEachLine(out, [&](std::string_view line) {
    if (done) return;
    std::string_view t = trimSpace(line);
    if (t.empty()) return;
    found = std::string(t);
    done = true;
  });
  return found;
}

ojson probeResult(const std::string& exe, std::string_view out) {
  const EngineTables t = readEngineTables(out);
  ojson r = ojson::object();
  r["code"] = 0;
  r["exe"] = exe;
  r["version"] = engineVersionLine(out);
  ojson methods = ojson::array();
  ojson encryption = ojson::array();
  if (t.read) {
    for (const auto& c : t.codecs) {
      if (std::any_of(kMethods.begin(), kMethods.end(),
                      [&](std::string_view m) { return sameName(c.name, m); }))
        methods.push_back(c.name);
      if (isCryptoCodec(c)) encryption.push_back(c.name);
    }
    auto hasFormat = [&](std::string_view value) {
      const Choice& c = *std::find_if(kPageFormats.begin(), kPageFormats.end(),
                                      [&](const Choice& f) { return f.value == value; });
      return std::any_of(t.formats.begin(), t.formats.end(),
                         [&](const auto& f) { return named(f.name, c); });
    };
    r["methods"] = std::move(methods);
    r["encryption"] = std::move(encryption);
    r["formats"] = hasFormat("7z") && hasFormat("zst");
  } else {
    // Unexpected text: the names found anywhere in it, as the only guide there is.
    for (std::string_view n : kMethods) {
      if (out.find(n) != std::string_view::npos) methods.push_back(std::string(n));
    }
    for (const auto& e : kPageEncryption) {
      if (out.find(e.names[0]) != std::string_view::npos)
        encryption.push_back(std::string(e.names[0]));
    }
    r["methods"] = std::move(methods);
    r["encryption"] = std::move(encryption);
    r["formats"] =
        out.find("zstd") != std::string_view::npos && out.find("7z") != std::string_view::npos;
  }
  ojson hashers = ojson::array();
  for (const auto& h : t.hashers) hashers.push_back(h);
  r["hashers"] = std::move(hashers);

  if (!t.read) {
    r["writable_formats"] = allValues(kPageFormats);
    r["writable_methods"] = allValues(kPageMethods);
    r["encryption_methods"] = allValues(kPageEncryption);
    return r;
  }
  ojson formats = ojson::array();
  for (const auto& c : kPageFormats) {
    bool writable = std::any_of(t.formats.begin(), t.formats.end(), [&](const auto& f) {
      return f.writable && (named(f.name, c) || f.firstExtension == c.value);
    });
    if (writable) formats.push_back(std::string(c.value));
  }
  auto encoded = [&](const auto& choices) {
    ojson list = ojson::array();
    for (const auto& c : choices) {
      if (std::any_of(t.codecs.begin(), t.codecs.end(),
                      [&](const auto& k) { return k.encoder && named(k.name, c); }))
        list.push_back(std::string(c.value));
    }
    return list;
  };
  r["writable_formats"] = std::move(formats);
  r["writable_methods"] = encoded(kPageMethods);
  r["encryption_methods"] = encoded(kPageEncryption);
  return r;
}

EngineTexts engineTexts(std::string_view versionLine) {
  auto w = splitWords(versionLine);
  std::string version;
  bool fork = false;
  if (!w.empty() && w[0] == "7-Zip") {
    for (size_t i = 1; i < w.size() && w[i] != ":"; ++i) {
      std::string_view x = w[i];
      size_t dot = x.find('.');
      if (version.empty() && dot != std::string_view::npos && dot > 0 &&
          allOf(x.substr(0, dot), isDigit) && allOf(x.substr(dot + 1), isDigit))
        version = std::string(x);
      if (x == "ZS") fork = true;
    }
  }
  if (fork) {
    std::string inner = version.empty() ? std::string() : " (7-Zip " + version + " ZS)";
    return {"基于 7-Zip-zstd-crypto" + inner + " 引擎", "7-Zip ZS 引擎",
            "引擎: 7-Zip-zstd-crypto SHA256"};
  }
  std::string name = version.empty() ? "7-Zip" : "7-Zip " + version;
  return {"基于 " + name + " 引擎", name + " 引擎", "引擎: " + name + " SHA256"};
}

std::string trimDetail(std::string_view line) {
  std::string_view t = trimSpace(line);
  if (auto m = matchProgressPrefix(t)) return std::string(trimSpace(t.substr(m->length)));
  return std::string(t);
}

std::optional<std::string> segmentDetail(std::string_view segment) {
  std::string_view t = trimSpace(segment);
  auto m = matchProgressPrefix(t);
  if (!m) return std::nullopt;
  return std::string(trimSpace(t.substr(m->length)));
}

namespace {

// At most max bytes of s, cut before a character rather than inside one; "…" marks a cut.
std::string excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimSpace(s.substr(0, cut))) + "…";
}

struct FailureRule {
  FailureKind kind;
  std::string_view sentence;
  std::vector<std::string_view> keys;
};

// In order: the first rule with a key anywhere in the archiver's words decides. A wrong
// password also shows as a data error, and a cut-off volume set as a damaged archive, so the
// more telling causes come first.
const std::vector<FailureRule>& failureRules() {
  static const std::vector<FailureRule> rules = {
      {FailureKind::NeedPassword, "此归档已加密，需要输入密码", {"Break signaled"}},
      {FailureKind::WrongPassword, "密码错误", {"Wrong password"}},
      {FailureKind::NoSpace,
       "磁盘空间不足",
       {"No space left on device", "errno=28 ", "not enough space on the disk"}},
      {FailureKind::PermissionDenied,
       "没有权限访问",
       {"Permission denied", "errno=13 ", "Access is denied"}},
      {FailureKind::MissingVolume, "分卷缺失或不完整", {"Missing volume"}},
      {FailureKind::Damaged,
       "归档已损坏",
       {"CRC Failed", "Data Error", "Data error", "Headers Error", "Unexpected end of archive",
        "Cannot open the file as [", "data after the end of the payload data"}},
      {FailureKind::NotArchive,
       "不是归档文件，或格式无法识别",
       {"Cannot open the file as archive", "Can not open the file as archive",
        "Can't open as archive", "Is not archive"}},
      {FailureKind::MissingFile,
       "找不到文件",
       {"No such file or directory", "errno=2 ", "cannot find the file", "cannot find the path"}},
      {FailureKind::UnsupportedFormat, "引擎不能写入这种归档格式", {"Unsupported archive type"}},
      {FailureKind::UnsupportedMethod, "引擎不支持此归档所用的压缩方法", {"Unsupported Method"}},
      {FailureKind::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数",
       {"E_NOTIMPL", "E_INVALIDARG", "Not implemented"}},
      {FailureKind::CannotWrite,
       "无法写入目标位置",
       {"Cannot create folder", "Cannot create output directory", "Cannot open output file",
        "cannot open file"}},
      {FailureKind::NoFiles, "没有可处理的文件", {"No files to process"}},
  };
  return rules;
}

// The line of text that holds position at, without the archiver's "ERROR: " and the like.
std::string_view lineAt(std::string_view text, size_t at) {
  size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = text.find('\n', at);
  std::string_view line = trimSpace(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  for (std::string_view lead : {"Open ERROR:", "System ERROR:", "ERROR:", "WARNING:"}) {
    if (startsWith(line, lead)) {
      line = trimSpace(line.substr(lead.size()));
      break;
    }
  }
  return line;
}

// The file a missing-file or permission line names: after the reason on the same line
// ("... : Permission denied : ro/src"), or alone on the next line ("WARNING: errno=2 : No such
// file or directory" then the path).
std::string_view namedFile(std::string_view text, size_t keyAt, std::string_view key) {
  size_t end = text.find('\n', keyAt);
  std::string_view after =
      text.substr(keyAt + key.size(), end == std::string_view::npos ? std::string_view::npos
                                                                    : end - keyAt - key.size());
  if (size_t sep = after.find(" : "); sep != std::string_view::npos) {
    return trimSpace(after.substr(sep + 3));
  }
  if (!trimSpace(after).empty() || end == std::string_view::npos) return {};
  size_t nextEnd = text.find('\n', end + 1);
  std::string_view next = text.substr(
      end + 1, nextEnd == std::string_view::npos ? std::string_view::npos : nextEnd - end - 1);
  if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
  if (next.empty() || startsWith(next, "ERROR") || startsWith(next, "WARNING") ||
      startsWith(next, "System ERROR") || startsWith(next, "errno=")) {
    return {};
  }
  return next;
}

// A volume of a set: the name ends in "." and three or more digits (".001").
bool isVolumeName(std::string_view archive) {
  while (!archive.empty() && (archive.back() == '/' || archive.back() == '\\'))
    archive.remove_suffix(1);
  std::string_view name = archive.substr(archive.find_last_of("/\\") + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 < 3) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!isDigit(name[i])) return false;
  }
  return true;
}

}  // namespace

Failure explainFailure(std::string_view stderrText, std::string_view error,
                       std::string_view archive) {
  constexpr size_t kWordsLimit = 160, kNameLimit = 200;
  std::string_view text = trimSpace(stderrText);
  if (text.empty()) {
    std::string_view own = trimSpace(error);
    // The runner's own failures are already Chinese sentences; its plain ones ("exit status 2",
    // "killed by signal 9") get one.
    if (!own.empty() && static_cast<unsigned char>(own.front()) >= 0x80)
      return {FailureKind::Other, std::string(own)};
    if (own.empty()) own = "exit status ?";
    return {FailureKind::Other, "引擎运行失败 (" + excerpt(own, kWordsLimit) + ")"};
  }
  for (const FailureRule& rule : failureRules()) {
    for (std::string_view key : rule.keys) {
      size_t at = text.find(key);
      if (at == std::string_view::npos) continue;
      FailureKind kind = rule.kind;
      std::string_view sentence = rule.sentence;
      // A set cut short by a missing volume reads like a damaged archive.
      if (kind == FailureKind::Damaged && !archive.empty() && isVolumeName(archive) &&
          text.find("Unexpected end of archive") != std::string_view::npos) {
        kind = FailureKind::MissingVolume;
        sentence = "分卷缺失或不完整";
        at = text.find("Unexpected end of archive");
      }
      if (kind == FailureKind::NeedPassword) return {kind, std::string(sentence)};
      std::string out(sentence);
      std::string_view words = lineAt(text, at);
      if (kind == FailureKind::MissingFile || kind == FailureKind::PermissionDenied) {
        std::string_view file = namedFile(text, at, key);
        if (!file.empty()) {
          out += ": " + excerpt(file, kNameLimit);
          if (words.ends_with(file)) words = trimSpace(words.substr(0, words.size() - file.size()));
        }
      }
      // "Wrong password? : " before a name on the next line leaves a dangling colon.
      while (words.ends_with(":")) words = trimSpace(words.substr(0, words.size() - 1));
      if (!words.empty()) out += " (" + excerpt(words, kWordsLimit) + ")";
      return {kind, std::move(out)};
    }
  }
  // Unknown words: the first line that says something, after the archiver's "ERROR:" label.
  std::string_view words;
  for (size_t at = 0; at < text.size() && words.empty();) {
    words = lineAt(text, at);
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (words.empty()) words = trimSpace(error);
  if (words.empty()) return {FailureKind::Other, "引擎报告错误"};
  return {FailureKind::Other, "引擎报告错误 (" + excerpt(words, kWordsLimit) + ")"};
}

std::vector<std::string> writtenFromWrongPassword(std::string_view stderrText) {
  static constexpr std::string_view kKey = "Wrong password? : ";
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = stderrText.find(kKey, at)) != std::string_view::npos) {
    at += kKey.size();
    size_t end = stderrText.find('\n', at);
    std::string name(
        stderrText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (listedPathSeparator() != '/')
      std::replace(name.begin(), name.end(), listedPathSeparator(), '/');
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> namedInErrors(std::string_view stderrText) {
  static constexpr std::string_view kSep = " : ";
  std::vector<std::string> names;
  for (size_t at = 0; at < stderrText.size();) {
    size_t end = stderrText.find('\n', at);
    if (end == std::string_view::npos) end = stderrText.size();
    std::string_view line = stderrText.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view lead = trimSpace(line);
    if (!startsWith(lead, "ERROR:") && !startsWith(lead, "System ERROR:")) continue;
    const size_t sep = line.rfind(kSep);
    if (sep == std::string_view::npos || sep + kSep.size() >= line.size()) continue;
    std::string name(line.substr(sep + kSep.size()));
    if (listedPathSeparator() != '/')
      std::replace(name.begin(), name.end(), listedPathSeparator(), '/');
    names.push_back(std::move(name));
  }
  return names;
}

std::string cleanErr(std::string_view stderrText, std::string_view error,
                     std::string_view archive) {
  return explainFailure(stderrText, error, archive).text;
}

}  // namespace tdr
