// The record of temporary archives and the clearing of what ended processes left, the same on
// every platform; the file system's checks are the staging folders' own (staging_platform.h).
#include "engine/run/leftovers.h"

#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/process_id.h"
#include "base/utf8_path.h"
#include "engine/run/plan.h"
#include "engine/run/staging_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::mutex recordMu;
fs::path recordFile;

// Returns a copy taken under the lock, so callers do their file work without holding recordMu.
fs::path currentRecord() {
  std::scoped_lock lock(recordMu);
  return recordFile;
}

struct Entry {
  unsigned long pid = 0;
  bool volumes = false;
  fs::path path;
};

// "<pid> <v|f> <path>", each ended by a NUL, which no path holds.
std::string entryText(const Entry& e) {
  std::string s = std::to_string(e.pid) + (e.volumes ? " v " : " f ") + utf8Of(e.path);
  s.push_back('\0');
  return s;
}

std::optional<Entry> parseEntry(std::string_view s) {
  const size_t sp = s.find(' ');
  // For "4321 f /a", sp is 4, the kind letter stands at 5, the second space at 6 and the path
  // starts at 7; the size test demands at least one character of path. A kind letter other than
  // "v" is read as a single file.
  if (sp == 0 || sp == std::string_view::npos || sp > 10 || s.size() < sp + 4 || s[sp + 2] != ' ')
    return std::nullopt;
  const std::string digits(s.substr(0, sp));
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  Entry e{std::stoul(digits), s[sp + 1] == 'v', pathFromUtf8(s.substr(sp + 3))};
  // A relative path would resolve against this process's working directory, not that of the
  // process which wrote the entry.
  if (e.pid == 0 || !e.path.is_absolute()) return std::nullopt;
  return e;
}

// Rewrites the record: keep says which entries stay, then add is appended.
void editRecord(const fs::path& file, const std::function<bool(const Entry&)>& keep,
                const std::optional<Entry>& add = std::nullopt) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  staging::rewriteLocked(file, [&](const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      if (end == std::string::npos) break;  // a torn last entry: dropped
      const auto e = parseEntry(std::string_view(text).substr(at, end - at));
      // An entry that doesn't parse is dropped from the record, and nothing is deleted for it.
      // keep may do work of its own: removeRecordedTemporaries deletes files from inside it.
      if (e && keep(*e)) kept += entryText(*e);
      at = end + 1;
    }
    if (add) kept += entryText(*add);
    return kept;
  });
}

// Gives a path one absolute, normalised form, so that forgetTemporary finds the entry
// recordTemporary wrote and parseEntry accepts it when read back. Both calls must see the same
// working directory if the path is relative.
fs::path whole(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs.lexically_normal();
}

// This process's own id never counts as ended, so its live temporaries stay.
bool endedOther(unsigned long pid) { return pid != ownProcessId() && processEnded(pid); }

// A file a job of ours writes: the hidden temporary name, or the archiver's unfinished one.
bool namedLikeOurs(const fs::path& p) {
  const std::string name = utf8Of(p.filename());
  return name.starts_with(".tdr-") || name.ends_with(".tmp");
}

void removeLeftFile(const fs::path& p) {
  // An entry in the record isn't enough to delete a file: its name, kind and owner are checked
  // again at the moment of removal.
  if (!namedLikeOurs(p) || pathKind(p) != PathKind::file || !ownedByUser(p)) return;
  std::error_code ec;
  fs::remove(p, ec);
}

void removeLeft(const Entry& e) {
  auto withTmp = [](const fs::path& p) {
    removeLeftFile(p);
    fs::path tmp = p;
    tmp += ".tmp";
    removeLeftFile(tmp);
  };
  withTmp(e.path);
  if (!e.volumes) return;
  for (int n = 1; n < 100000; ++n) {
    const fs::path v = volumePath(e.path, n);
    fs::path vt = v;
    vt += ".tmp";
    // Both names are probed because a volume may exist only under its ".tmp" name. With ".001" and
    // ".002.tmp" on disk, the scan handles 1 and 2 and stops at 3. A file that removeLeftFile
    // refuses doesn't stall the loop, since n advances regardless.
    if (pathKind(v) == PathKind::missing && pathKind(vt) == PathKind::missing) break;
    withTmp(v);
  }
}

}  // namespace

void setTemporaryRecord(const fs::path& file) {
  std::scoped_lock lock(recordMu);
  recordFile = file;
}

void recordTemporary(const fs::path& path, bool volumes) {
  const fs::path file = currentRecord();
  if (file.empty() || path.empty()) return;
  editRecord(
      file, [](const Entry&) { return true; }, Entry{ownProcessId(), volumes, whole(path)});
}

void forgetTemporary(const fs::path& path) {
  const fs::path file = currentRecord();
  if (file.empty() || path.empty()) return;
  const fs::path p = whole(path);
  const unsigned long own = ownProcessId();
  // Only this process's entries for the path go; another instance's entry for the same path stays.
  editRecord(file, [&](const Entry& e) { return e.pid != own || e.path != p; });
}

void removeRecordedTemporaries(const fs::path& file) {
  if (pathKind(file) != PathKind::file) return;
  editRecord(file, [](const Entry& e) {
    // Once the owner has ended, the entry is dropped whether or not its files could be deleted, so
    // a failed removal isn't tried again from this record.
    if (!endedOther(e.pid)) return true;
    removeLeft(e);
    return false;
  });
}

void removeLeftRunFolders(const fs::path& parent) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    if (!name.starts_with(kRunFolderPrefix)) continue;
    const std::string rest = name.substr(kRunFolderPrefix.size());
    const size_t dash = rest.find('-');
    // After the prefix, "4321-ab" has its dash at 4, which is also its first non-digit, so it
    // passes; "12x-ab" has them at 3 and 2 and is skipped. At most nine digits are taken, which
    // fit even a 32-bit unsigned long.
    if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789") != dash)
      continue;
    const unsigned long pid = std::stoul(rest.substr(0, dash));
    if (pid == 0 || !endedOther(pid) || !staging::mayRemoveLeftFolder(it->path())) continue;
    // A separate error code: a failure stored in ec would end the loop and leave the remaining
    // folders unvisited.
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace tdr
