#pragma once
// What the staging folder's shared logic (staging.cpp: the record of staging folders, the
// clearing of folders left by a crash; staging_move.cpp: the walk that moves a staging folder
// into place) asks of each platform's file: folder operations, system calls only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdr::staging {

// Staging folders are named "<prefix><pid>-XXXXXX".
inline constexpr std::string_view kPrefix = ".tdr-extract-";

// --- each platform's file ---
// A real folder at p (not a link or another reparse point).
bool isRealFolder(const std::filesystem::path& p);
// A folder left by an ended process that may be removed: a real folder, and the user's own
// where files have owners.
bool mayRemoveLeftFolder(const std::filesystem::path& p);
// Anything at p, a dangling link included.
bool stillThere(const std::filesystem::path& p);
// Makes a fresh folder "<name>XXXXXX" in dest, claimed by its creation, only this user's.
std::expected<std::filesystem::path, std::string> makeUniqueFolder(
    const std::filesystem::path& dest, const std::string& name);
// Reads the file (made if missing) under an exclusive lock shared with other processes, and
// writes back what `edit` makes of its text when that differs.
void rewriteLocked(const std::filesystem::path& file,
                   const std::function<std::string(const std::string&)>& edit);

// --- the moves (each platform's file) ---
// An open folder of the walk: a descriptor opened without following links (POSIX; handle), or
// the folder's whole "\\?\" path (Windows). path is how it is named in the record and in errors.
class Folder {
 public:
  Folder() = default;
  Folder(intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  ~Folder();
  Folder(Folder&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = -1; }
  // The folder held before goes with o.
  Folder& operator=(Folder&& o) noexcept {
    std::swap(handle_, o.handle_);
    std::swap(path_, o.path_);
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  intptr_t handle() const { return handle_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  intptr_t handle_ = -1;
  std::filesystem::path path_;
};

// What is at a name, itself (a link or reparse point is not followed), and what a folder made
// in its place takes from it (permissions and times, or attributes).
struct Entry {
  bool folder = false;
  bool link = false;
  uint32_t mode = 0;
  int64_t times[4] = {};
};

// How a move or a new folder went: done, the name was taken (or, for a folder moved whole, it
// can't be: it is merged instead), or failed with the system's text.
struct Step {
  enum Kind { done, taken, failed } kind = done;
  std::string error;
};

// The staging folder (never through a link) and the destination (the user's choice, a link to
// a folder included); the error is the system's text.
std::expected<Folder, std::string> openStaging(const std::filesystem::path& staging);
std::expected<Folder, std::string> openDestination(const std::filesystem::path& dest);
// The names in a folder (not "." and ".."), in no particular order.
std::expected<std::vector<std::string>, std::string> namesIn(const Folder& dir);
std::expected<Entry, std::string> entryAt(const Folder& dir, const std::string& name);
// The target of a link that must point into the destination once staging goes; none where a
// link moves as itself (Windows).
std::optional<std::string> linkToRetarget(const Folder& dir, const std::string& name,
                                          const Entry& entry);
std::expected<void, std::string> relink(const Folder& dir, const std::string& name,
                                        const std::string& target);
// Moves what isn't a folder; overwrite replaces an existing name at once, otherwise an existing
// name (one that appeared a moment ago too) is never replaced. From another file system it is
// copied beside its target first (under a recorded temporary name), so it still appears whole.
Step moveFile(const Folder& from, const std::string& name, const Folder& to,
              const std::string& target, bool overwrite);
// Moves a folder whole with one rename, never over an existing name.
Step moveFolder(const Folder& from, const std::string& name, const Folder& to,
                const std::string& target);
Step makeFolder(const Folder& in, const std::string& name);
// A real folder at the name; the error when it is none (or a link).
std::expected<Folder, std::string> openFolder(const Folder& in, const std::string& name);
// Removes what isn't a folder at the name (a link to one goes as a link) and makes one there.
std::expected<void, std::string> replaceWithFolder(const Folder& in, const std::string& name);
// A folder the moves made gets what its source had (source is the staging folder's one).
void finishFolder(const Entry& entry, const Folder& source, const Folder& made);
// A name as this platform's programs can reach it (Windows: devices and trailing dots, as the
// archiver changes them), and the form in which two names of one folder are the same name.
std::string usableName(const std::string& name);
std::string sameNameKey(const std::string& name);

}  // namespace tdr::staging
