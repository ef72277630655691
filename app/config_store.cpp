#include "app/config_store.h"

#include <ctime>
#include <optional>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/utf8_path.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string stampNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

fs::path lockFileOf(const fs::path& file) {
  fs::path lock = file;
  lock += ".lock";
  return lock;
}

}  // namespace

// What the file holds now: a record (the defaults when there is no file), or why not.
struct ConfigStore::OnDisk {
  std::optional<AppConfig> record;
  fs::path real;      // the file the path finally names
  std::string text;   // with bad: what it holds
  bool bad = false;   // a file, but no settings object
  std::string error;  // without a record: why it can't be read
};

ConfigStore::ConfigStore(fs::path file) : file_(std::move(file)) {}

ConfigStore::OnDisk ConfigStore::readFile() {
  OnDisk out;
  auto real = linkTarget(file_);
  if (!real) {
    out.error = real.error();
    return out;
  }
  out.real = *real;
  const PathKind kind = pathKind(out.real);
  if (kind == PathKind::missing) {
    out.record = AppConfig{};
    return out;
  }
  if (kind != PathKind::file) {
    out.error = utf8Of(out.real) + " 不是文件";
    return out;
  }
  auto text = readWholeFile(out.real);
  if (!text) {
    out.error = text.error();
    return out;
  }
  AppConfig cfg;
  if (!mergeConfigText(cfg, *text)) {
    out.bad = true;
    out.text = std::move(*text);
    return out;
  }
  out.record = cfg;
  return out;
}

bool ConfigStore::setAside(const fs::path& real, const std::string& text) {
  // Beside the name the program uses (in the run folder), where the user looks for it.
  const std::string base = utf8Of(file_.filename()) + ".bad-" + stampNow();
  fs::path kept;
  for (int k = 1; k < 100 && kept.empty(); ++k) {
    const fs::path candidate =
        file_.parent_path() / pathFromUtf8(k == 1 ? base : base + "-" + std::to_string(k));
    if (pathKind(candidate) == PathKind::missing) kept = candidate;
  }
  std::string notice;
  bool keptCopy = false;
  if (kept.empty()) {
    notice = "设置文件无法读取，且无法保留其副本，已恢复默认";
  } else if (auto copied = writeFileAtomic(kept, text); !copied) {
    notice = "设置文件无法读取，且无法保留其副本（" + copied.error() + "），已恢复默认";
  } else {
    notice = "设置文件无法读取，已保留为 " + utf8Of(kept) + "，已恢复默认";
    keptCopy = true;
    // Only once the copy is kept: nothing the user wrote is lost.
    (void)writeFileAtomic(real, configFileText(AppConfig{}));
  }
  std::scoped_lock lock(mu_);
  notice_ = std::move(notice);
  return keptCopy;
}

void ConfigStore::load() {
  OnDisk disk = readFile();
  if (disk.bad) {
    // Two instances starting at once keep one copy: the second then reads the defaults. Without
    // the lock nothing is set aside now; the next save tries again.
    if (const auto held = FileLock::acquire(lockFileOf(file_))) {
      disk = readFile();
      if (disk.bad) setAside(disk.real, disk.text);
    }
  }
  std::scoped_lock lock(mu_);
  if (disk.record) {
    live_ = *disk.record;
  } else if (!disk.bad) {
    notice_ = "设置文件无法读取（" + disk.error + "），已使用默认设置";
  }
  synced_ = live_;
}

AppConfig ConfigStore::current() const {
  std::scoped_lock lock(mu_);
  return live_;
}

void ConfigStore::update(const std::function<void(AppConfig&)>& change) {
  std::scoped_lock lock(mu_);
  change(live_);
}

void ConfigStore::refresh() {
  // Read without the lock: a save replaces the file whole, so a reader sees one record.
  OnDisk disk = readFile();
  if (!disk.record) return;
  std::scoped_lock lock(mu_);
  AppConfig merged = *disk.record;
  applyChangedSettings(merged, synced_, live_);
  live_ = merged;
  synced_ = *disk.record;
}

std::expected<AppConfig, std::string> ConfigStore::save(
    const std::function<void(AppConfig&)>& change) {
  std::scoped_lock saving(saveMu_);
  AppConfig mine, base;
  {
    std::scoped_lock lock(mu_);
    if (change) change(live_);
    mine = live_;
    base = synced_;
  }
  if (auto made = makeDirs(file_.parent_path()); !made) return std::unexpected(made.error());
  auto held = FileLock::acquire(lockFileOf(file_));
  if (!held) return std::unexpected(held.error());
  OnDisk disk = readFile();
  if (disk.bad) {
    // What the user wrote there is never written over before a copy of it is kept.
    if (!setAside(disk.real, disk.text))
      return std::unexpected("设置文件无法读取，且无法保留其副本");
    disk.record = AppConfig{};
  }
  if (!disk.record) return std::unexpected(disk.error);
  AppConfig record = *disk.record;
  applyChangedSettings(record, base, mine);
  if (auto written = writeFileAtomic(file_, configFileText(record)); !written)
    return std::unexpected(written.error());
  std::scoped_lock lock(mu_);
  // A change made while the file was written stays this instance's own.
  AppConfig now = record;
  applyChangedSettings(now, mine, live_);
  live_ = now;
  synced_ = record;
  return live_;
}

std::string ConfigStore::takeNotice() {
  std::scoped_lock lock(mu_);
  return std::exchange(notice_, {});
}

}  // namespace tdr
