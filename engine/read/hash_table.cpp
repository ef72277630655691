#include "engine/read/hash_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "engine/read/listing_text.h"
#include "engine/read/path_separator.h"
#include "engine/read/text.h"

namespace tdr {
namespace {

std::string lowerHex(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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

// Each algorithm asked for: its column, and its key in the results ("sha256").
using Wanted = std::vector<std::pair<size_t, std::string>>;

// The columns of the algorithms asked for; nothing when one of them isn't in the table.
std::optional<Wanted> wantedColumns(const std::vector<std::string_view>& columns,
                                    const std::vector<std::string>& algorithms) {
  Wanted wanted;
  for (const auto& a : algorithms) {
    auto at = std::find(columns.begin(), columns.end(), a);
    if (at == columns.end()) return std::nullopt;
    std::string key = a;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    wanted.emplace_back(static_cast<size_t>(at - columns.begin()), std::move(key));
  }
  return wanted;
}

// The chosen paths as the table shows them, each with the rank of its parent folder.
std::vector<Chosen> chosenItems(const std::vector<std::string>& chosen) {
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
  return items;
}

// The archiver takes the chosen paths folder by folder: those under the parent folder that was
// named first, in the order given, then those under the next one.
ByRowName rowNamesOf(const std::vector<Chosen>& items) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return items[a].group < items[b].group; });
  ByRowName byName;
  for (size_t i : order)
    forEachRowName(items[i].printed, [&](std::string_view n) { byName.add(n, i); });
  return byName;
}

// The rows matched to the chosen paths: each path's results, in the archiver's order; false
// when a row matches none of them or a path gets no row.
bool matchRows(const std::vector<HashRow>& rows, const std::vector<Chosen>& items,
               ByRowName& byName, const Wanted& wanted, std::vector<std::vector<ojson>>& found) {
  std::vector<bool> used(items.size(), false);
  found.assign(items.size(), {});
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t folder = kNone;  // the chosen folder whose rows are being read
  std::string_view folderPrefix;
  auto record = [&wanted](std::string file, const std::vector<std::string_view>& digests) {
    ojson r = ojson::object();
    r["file"] = std::move(file);
    for (const auto& [column, key] : wanted) r[key] = lowerHex(digests[column]);
    return r;
  };
  for (const HashRow& row : rows) {
    if (folder != kNone && row.name.size() > folderPrefix.size() &&
        row.name.starts_with(folderPrefix)) {
      if (!row.digests.empty()) {
        std::string file(items[folder].trimmed);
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
    if (!match) return false;
    if (isFolder) {
      folder = *match;
      folderPrefix = row.name;
    } else {
      found[*match].push_back(record(std::string(items[*match].path), row.digests));
    }
  }
  return std::find(used.begin(), used.end(), false) == used.end();
}

HashTable readSlashedHashTable(const std::vector<std::string>& chosen, std::string_view out,
                               const std::vector<std::string>& algorithms) {
  HashTable t;
  std::vector<std::string_view> columns;
  const std::optional<std::vector<HashRow>> rows = tableRows(out, columns);
  const std::optional<Wanted> wanted =
      rows ? wantedColumns(columns, algorithms) : std::optional<Wanted>();
  if (!rows || !wanted || wanted->empty()) {
    t.error = "引擎没有给出校验表";
    return t;
  }
  const std::vector<Chosen> items = chosenItems(chosen);
  ByRowName byName = rowNamesOf(items);
  std::vector<std::vector<ojson>> found;
  if (!matchRows(*rows, items, byName, *wanted, found)) {
    t.error = "校验表与所选文件对不上";
    return t;
  }
  for (auto& rowsOfOne : found) {
    for (auto& r : rowsOfOne) t.results.push_back(std::move(r));
  }
  return t;
}

}  // namespace

}  // namespace tdr
