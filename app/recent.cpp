#include "app/recent.h"

#include <ctime>
#include <system_error>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/utf8_path.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string timeText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Follows links, and an error counts as no file.
bool isFile(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(pathFromUtf8(p), ec);
}

// Removes differences of spelling such as "./a" and "a", because entries are compared as strings.
std::string normalPath(const std::string& path) {
  std::error_code ec;
  const fs::path given = pathFromUtf8(path);
  fs::path abs = fs::absolute(given, ec);
  return utf8Of((ec ? given : abs).lexically_normal());
}

}  // namespace

std::optional<FileLock> RecentArchives::lockFile() const {
  if (!makeDirs(file_.parent_path())) return std::nullopt;
  fs::path lock = file_;
  lock += ".lock";
  auto held = FileLock::acquire(lock);
  if (!held) return std::nullopt;
  return std::move(*held);
}

RecentArchives::Loaded RecentArchives::load() const {
  Loaded out;
  auto text = readWholeFile(file_);
  if (!text) return out;  // no file yet
  auto v = parseJson(*text);
  if (!v || !v->is_object() || !v->contains("archives") || !(*v)["archives"].is_array()) {
    // Unusable content gives an empty list marked damaged, which makes list and remove rewrite the
    // file.
    out.damaged = true;
    return out;
  }
  for (const auto& e : (*v)["archives"]) {
    auto path = e.is_object() ? e.find("path") : e.end();
    auto time = e.is_object() ? e.find("time") : e.end();
    if (!e.is_object() || path == e.end() || !path->is_string() ||
        path->get<std::string>().empty() || time == e.end() || !time->is_number_integer()) {
      out.damaged = true;
      continue;
    }
    // Met by an eleventh valid entry: the first ten stay and the file is marked for rewriting.
    if (out.entries.size() == kLimit) {
      out.damaged = true;
      break;
    }
    out.entries.push_back({path->get<std::string>(), time->get<int64_t>()});
  }
  return out;
}

void RecentArchives::save(const std::vector<Entry>& entries) const {
  ojson list = ojson::array();
  for (const auto& e : entries) {
    ojson o = ojson::object();
    o["path"] = e.path;
    o["time"] = e.time;
    list.push_back(std::move(o));
  }
  ojson doc = ojson::object();
  doc["archives"] = std::move(list);
  if (!makeDirs(file_.parent_path())) return;
  (void)writeFileAtomic(file_, doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
}

ojson RecentArchives::answer(const std::vector<Entry>& entries) const {
  ojson list = ojson::array();
  for (const auto& e : entries) {
    const fs::path p = pathFromUtf8(e.path);
    ojson o = ojson::object();
    o["path"] = e.path;
    o["name"] = utf8Of(p.filename());
    o["folder"] = utf8Of(p.parent_path());
    o["time"] = timeText(e.time);
    list.push_back(std::move(o));
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["archives"] = std::move(list);
  return o;
}

void RecentArchives::record(const std::string& archive) {
  if (archive.empty()) return;
  std::string path = normalPath(archive);
  // Volumes are named "<archive>.001", ".002", ...: the first one opens the whole set.
  if (!isFile(path) && isFile(path + ".001")) path += ".001";
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::scoped_lock lock(mu_);
  // Another instance may be recording at the same moment: without the lock, one of the two
  // entries would be lost.
  const auto held = lockFile();
  if (!held) return;
  Loaded loaded = load();
  std::vector<Entry> entries{{path, now}};
  for (auto& e : loaded.entries) {
    if (e.path != path && entries.size() < kLimit) entries.push_back(std::move(e));
  }
  save(entries);
}

ojson RecentArchives::pruned(const std::function<bool(const Entry&)>& drop) {
  auto prune = [&](Loaded loaded, bool& changed) {
    std::vector<Entry> kept;
    changed = loaded.damaged;
    for (auto& e : loaded.entries) {
      if (drop(e))
        changed = true;
      else
        kept.push_back(std::move(e));
    }
    return kept;
  };
  bool changed = false;
  std::vector<Entry> kept = prune(load(), changed);
  // Read first without the lock: a list that needs no change writes nothing (not even the run
  // folder). One that does is read again under the lock, so that another instance's entry
  // recorded in between is not dropped; without the lock it is only answered.
  if (changed) {
    if (const auto held = lockFile()) {
      kept = prune(load(), changed);
      if (changed) save(kept);
    }
  }
  return answer(kept);
}

ojson RecentArchives::remove(const std::string& path) {
  std::scoped_lock lock(mu_);
  const std::string normal = path.empty() ? path : normalPath(path);
  return pruned(
      [&](const Entry& e) { return e.path == path || e.path == normal || !isFile(e.path); });
}

ojson RecentArchives::list() {
  std::scoped_lock lock(mu_);
  return pruned([](const Entry& e) { return !isFile(e.path); });
}

}  // namespace tdr
