#include "engine/jobs/target_locks.h"

#include <algorithm>
#include <system_error>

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
  // What exists of it is resolved, so that a link or another spelling of one folder is one key.
  fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) p = canonical;
  std::vector<std::string> parts;
  for (const auto& part : p.lexically_normal()) {
    std::string s = utf8Of(part);
    if (s.empty() || s == "." || s == "/" || s == "\\") continue;
    parts.push_back(std::move(s));
  }
  return parts;
}

bool TargetLocks::overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool TargetLocks::freeLocked(const std::vector<std::string>& key) const {
  return std::none_of(held.begin(), held.end(),
                      [&](const Taken& t) { return overlap(t.key, key); });
}

std::optional<TargetLocks::Hold> TargetLocks::take(const fs::path& dest, std::stop_token token,
                                                   const std::function<void()>& waiting) {
  std::vector<std::string> key = keyOf(dest);
  std::unique_lock lock(mu);
  if (!freeLocked(key)) {
    if (waiting) {
      lock.unlock();
      waiting();
      lock.lock();
    }
    if (!changed.wait(lock, token, [&] { return freeLocked(key); })) return std::nullopt;
  }
  const uint64_t id = ++next;
  held.push_back({id, std::move(key)});
  return Hold(this, id);
}

void TargetLocks::let(uint64_t id) {
  {
    std::scoped_lock lock(mu);
    std::erase_if(held, [id](const Taken& t) { return t.id == id; });
  }
  changed.notify_all();
}

TargetLocks& extractionTargets() {
  static TargetLocks locks;
  return locks;
}

}  // namespace tdr
