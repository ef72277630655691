/*
 * Makes jobs whose destination folders are the same or lie one inside the other take turns. take()
 * blocks until no held folder overlaps the wanted one, then returns a Hold; releasing that goes
 * through let(), which drops the entry and wakes the waiters. The mutex guards the list of held
 * folders.
 */
#include "engine/jobs/target_locks.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/utf8_path.h"

namespace tdr {

namespace fs = std::filesystem;

TargetLocks::Hold& TargetLocks::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    id_ = other.id_;
    other.owner_ = nullptr;
  }
  return *this;
}

void TargetLocks::Hold::release() {
  if (owner_ == nullptr) return;
  owner_->let(id_);
  owner_ = nullptr;
}

std::vector<std::string> TargetLocks::keyOf(const fs::path& dest) {
  std::error_code ec;
  fs::path p = fs::absolute(dest, ec);
  if (ec) p = dest;
  // What exists of it is resolved, so that a link to a folder is that folder.
  fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) p = canonical;
  // Existing parts are compared by device and index, so two spellings of one folder match. From
  // the first missing part on, names are compared with ASCII case folded: "Out" and "out" conflict
  // before either exists.
  std::vector<std::string> parts;
  fs::path at;
  bool exists = true;
  for (const auto& part : p.lexically_normal()) {
    at /= part;
    std::string s = utf8Of(part);
    if (s.empty() || s == "." || s == "/" || s == "\\") continue;
    if (exists) {
      if (const auto id = fileIdentity(at)) {
        parts.push_back("\x01" + std::to_string(id->device) + ":" + std::to_string(id->index));
        continue;
      }
      exists = false;
    }
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    parts.push_back(std::move(s));
  }
  return parts;
}

// One key being a prefix of the other means overlap: a/b blocks a/b/c but not a/c. An empty key,
// as for "/", overlaps everything.
bool TargetLocks::overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool TargetLocks::freeLocked(const fs::path& dest) const {
  if (held.empty()) return true;
  const std::vector<std::string> key = keyOf(dest);
  // Held keys are made afresh, since a folder created after its take changes from a name to an
  // identity.
  return std::none_of(held.begin(), held.end(),
                      [&](const Taken& t) { return overlap(keyOf(t.dest), key); });
}

std::optional<TargetLocks::Hold> TargetLocks::take(const fs::path& dest, std::stop_token token,
                                                   const std::function<void()>& waiting) {
  std::unique_lock lock(mu);
  if (!freeLocked(dest)) {
    if (waiting) {
      // The callback runs unlocked, so the wait checks the folder again before sleeping.
      lock.unlock();
      waiting();
      lock.lock();
    }
    if (!changed.wait(lock, token, [&] { return freeLocked(dest); })) return std::nullopt;
  }
  const uint64_t id = ++next;
  held.push_back({id, dest});
  return Hold(this, id);
}

void TargetLocks::let(uint64_t id) {
  {
    std::scoped_lock lock(mu);
    std::erase_if(held, [id](const Taken& t) { return t.id == id; });
  }
  // Waiters want different folders, so waking just one could pick one that is still blocked.
  changed.notify_all();
}

TargetLocks& extractionTargets() {
  static TargetLocks locks;
  return locks;
}

}  // namespace tdr
