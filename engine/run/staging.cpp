// The record of staging folders and the clearing of folders left by a crash, the same on
// every platform; the system calls are in staging_posix.cpp / staging_win.cpp.
#include "engine/run/staging.h"

#include <mutex>

#include "base/process_id.h"
#include "base/utf8_path.h"
#include "engine/run/staging_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

using namespace staging;

// The process that made a folder named "<prefix><pid>-XXXXXX", if the name is one.
std::optional<unsigned long> stagingOwner(const std::string& name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string rest = name.substr(kPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || rest.size() != dash + 7 ||
      rest.find_first_not_of("0123456789") != dash)
    return std::nullopt;
  const unsigned long pid = std::stoul(rest.substr(0, dash));
  if (pid == 0) return std::nullopt;
  return pid;
}

// Whether a folder named like a staging folder belongs to a process that has ended (never
// this one's).
bool ownerEnded(const std::string& name) {
  const auto pid = stagingOwner(name);
  return pid && *pid != ownProcessId() && processEnded(*pid);
}

// A plain file left by an ended process: a copy from another file system that never took its
// name.
bool isPlainFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

void removeLeftFolder(const fs::path& p) {
  std::error_code rm;
  if (isPlainFile(p)) {
    fs::remove(p, rm);
    return;
  }
  if (!mayRemoveLeftFolder(p)) return;
  fs::remove_all(p, rm);
}

// Folders "<prefix><pid>-XXXXXX" in dest whose process has ended: left by a crash. Only real
// folders of this user's go; a running process's (this one's included) are never touched.
void removeLeftStaging(const fs::path& dest) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (ownerEnded(utf8Of(it->path().filename()))) removeLeftFolder(it->path());
  }
}

// The record's file; empty: nothing is recorded.
std::mutex recordMu;
fs::path recordFile;

fs::path currentRecord() {
  std::scoped_lock lock(recordMu);
  return recordFile;
}

// Rewrites the record (other instances of the program share the run folder): keep says which
// recorded folders stay, then `add` is appended. Paths are UTF-8 (on Linux: the name's bytes),
// each ended by a NUL, which no path holds.
void editRecord(const fs::path& file, const std::function<bool(const fs::path&)>& keep,
                const fs::path& add = {}) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  rewriteLocked(file, [&](const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\0', at);
      if (end == std::string::npos) break;  // a torn last entry: dropped
      const fs::path p = pathFromUtf8(std::string_view(text).substr(at, end - at));
      if (!p.empty() && keep(p)) kept.append(utf8Of(p)).push_back('\0');
      at = end + 1;
    }
    if (!add.empty()) kept.append(utf8Of(add)).push_back('\0');
    return kept;
  });
}

}  // namespace

void setStagingRecord(const fs::path& file) {
  std::scoped_lock lock(recordMu);
  recordFile = file;
}

void forgetStagingFolder(const fs::path& folder) {
  const fs::path file = currentRecord();
  if (file.empty() || folder.empty()) return;
  std::error_code ec;
  const fs::path whole = fs::absolute(folder, ec);
  editRecord(file, [&](const fs::path& p) { return p != whole && stillThere(p); });
}

void rememberTemporary(const fs::path& path) {
  const fs::path file = currentRecord();
  if (file.empty() || path.empty()) return;
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  editRecord(file, stillThere, ec ? path : whole);
}

void removeRecordedStaging(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  editRecord(file, [](const fs::path& p) {
    // Only what is named like a staging folder is ever touched; anything else is dropped.
    if (!p.is_absolute() || !stagingOwner(utf8Of(p.filename()))) return false;
    if (ownerEnded(utf8Of(p.filename()))) removeLeftFolder(p);
    // What is no folder or file now (gone, or a link put in its place) is no longer ours to
    // look after.
    return isRealFolder(p) || isPlainFile(p);
  });
}

std::expected<fs::path, std::string> makeStagingFolder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected("无法创建解压目录 " + utf8Of(dest) + ": " + ec.message());
  removeLeftStaging(dest);
  auto made = makeUniqueFolder(dest, std::string(kPrefix) + std::to_string(ownProcessId()) + "-");
  if (!made) return made;
  if (const fs::path file = currentRecord(); !file.empty()) {
    // Recorded absolute, so that the start-up finds it whatever the current folder then is.
    const fs::path whole = fs::absolute(*made, ec);
    // Folders already removed leave the record on the way.
    editRecord(file, stillThere, ec ? *made : whole);
  }
  return made;
}

}  // namespace tdr
