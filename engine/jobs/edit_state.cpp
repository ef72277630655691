// The engine's memory of the archives it changes and of the files opened from them.
#include <chrono>

#include "base/utf8_path.h"
#include "engine/jobs/edit_archive.h"

namespace tdr {

namespace fs = std::filesystem;

// Size and modification time together, the time as a count of nanoseconds. Either read failing
// gives nullopt, which changed() takes as the file being gone.
std::optional<FileStamp> stampOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return FileStamp{
      static_cast<int64_t>(size),
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()};
}

void EditState::noteSeen(const std::string& archive, const FileStamp& stamp) {
  std::scoped_lock lock(mu_);
  seen_[archive] = stamp;
}

std::optional<FileStamp> EditState::seen(const std::string& archive) const {
  std::scoped_lock lock(mu_);
  if (auto it = seen_.find(archive); it != seen_.end()) return it->second;
  return std::nullopt;
}

// insert() reports whether the name was new, so the first caller gets true and later ones false
// until release() erases it.
bool EditState::claim(const std::string& archive) {
  std::scoped_lock lock(mu_);
  return busy_.insert(archive).second;
}

void EditState::release(const std::string& archive) {
  std::scoped_lock lock(mu_);
  busy_.erase(archive);
}

void EditState::watch(const std::string& path, const std::string& archive,
                      const std::string& password, const std::string& entry) {
  std::scoped_lock lock(mu_);
  // Watching a path again replaces its record, which also drops a change still pending. A file
  // that can't be read now gets a default stamp, so the first differing stamp read later counts as
  // a change.
  watched_[path] = Watched{
      archive, password, entry, stampOf(pathFromUtf8(path)).value_or(FileStamp{}), false, false};
  watch_.add(pathFromUtf8(path));
}

// Folds the watcher's news into the records, then reports each pending one. A change is therefore
// reported again on later calls until answer() settles it.
std::vector<EditedFile> EditState::changed() {
  std::scoped_lock lock(mu_);
  for (const auto& file : watch_.changed()) {
    auto it = watched_.find(utf8Of(file));
    if (it == watched_.end()) continue;
    // A notification alone isn't a change: with size and time as recorded, nothing becomes
    // pending.
    const auto now = stampOf(file);
    if (!now) {
      it->second.pending = true;
      it->second.removed = true;
      // Only the watch ends here; the record stays so that the removal can be reported, and
      // answer() erases it.
      watch_.remove(file);
    } else if (*now != it->second.stamp) {
      it->second.pending = true;
    }
  }
  std::vector<EditedFile> out;
  for (const auto& [path, w] : watched_)
    if (w.pending) out.push_back({path, w.archive, w.entry, w.removed});
  return out;
}

std::optional<EditReq> EditState::answer(const std::string& path, bool update) {
  std::scoped_lock lock(mu_);
  auto it = watched_.find(path);
  if (it == watched_.end() || !it->second.pending) return std::nullopt;
  Watched& w = it->second;
  // Either answer settles the change; update only decides whether a request comes back.
  w.pending = false;
  if (w.removed) {
    // This ends the life of what w refers to, so the function returns without touching it again.
    watched_.erase(it);
    return std::nullopt;
  }
  // Whatever is on disk now is what was answered; a later save asks again.
  w.stamp = stampOf(pathFromUtf8(path)).value_or(w.stamp);
  if (!update) return std::nullopt;
  EditReq req;
  req.Archive = w.archive;
  req.Password = w.password;
  req.Action = EditAction::Update;
  req.Entries = {w.entry};
  req.File = path;
  return req;
}

std::shared_ptr<EditState> newEditState() { return std::make_shared<EditState>(); }

}  // namespace tdr
