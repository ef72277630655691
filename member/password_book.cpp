/*
 * Keeps the saved passwords in memory and mirrors them to one sealed file in the run directory.
 * The operations lock mu_ and then call loadLocked, which reads the file on first use and does
 * nothing once loaded_ is set. Those that change the book end in saveLocked, which writes the
 * whole book again as JSON sealed by dpapiProtect. A file that can be read but not unsealed or
 * parsed is renamed, and the book starts empty with a notice for the next listing.
 */
#include "member/password_book.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/files.h"
#include "base/random.h"
#include "base/utf8_path.h"
#include "member/protect.h"
#include "member/session.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Written by saveLocked and demanded by loadLocked. A book with any other number counts as
// unreadable and is set aside, so raising it means also teaching loadLocked the old number.
constexpr int kBookFormat = 1;

fs::path bookPath(const std::string& runDir) {
  return pathFromUtf8(runDir) / PasswordBook::fileName();
}

// Eight random bytes become a hex id. The fallback gives "n1", "n2" and so on; "n" is no hex
// digit, so the two kinds can't collide.
std::string newId() {
  auto bytes = randomBytes(8);
  if (bytes) return hexOf(*bytes);
  // The generator failing leaves ids that are unique within this run all the same.
  static std::atomic<uint64_t> counter{0};
  std::string id = "n";
  id += std::to_string(++counter);
  return id;
}

// Moves an unreadable book out of the way under a name of its own (the time it was found so,
// in Unix seconds), so that nothing overwrites what may still be read with the right key; the
// name it got, or the failure.
std::expected<fs::path, std::string> setAside(const fs::path& file) {
  const std::string stamp = std::to_string(unixNow());
  // The first try has no counter, as in "password-book.bin.unreadable-1700000000"; the next ones
  // end in "-1" up to "-99".
  for (int n = 0; n < 100; ++n) {
    fs::path aside = file;
    std::string suffix = ".unreadable-";
    suffix += stamp;
    if (n) {
      suffix += "-";
      suffix += std::to_string(n);
    }
    aside += suffix;
    std::error_code ec;
    // Looks at the name itself, so even a dangling link counts as taken. The check matters because
    // a POSIX rename silently replaces an existing file.
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(file, aside, ec);
    if (ec) return std::unexpected(ec.message());
    return aside;
  }
  return std::unexpected("没有可用的文件名");
}

// Turns one stored object into an entry. An absent key keeps the field's default, but a key of the
// wrong type, or an empty id or password, rejects the entry.
std::optional<BookEntry> entryFrom(const json& j) {
  if (!j.is_object()) return std::nullopt;
  BookEntry e;
  auto text = [&j](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto number = [&j](const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
  };
  if (!text("id", e.id) || !text("password", e.password) || !text("note", e.note) ||
      !number("added", e.added) || !number("used", e.used) || e.id.empty() || e.password.empty())
    return std::nullopt;
  return e;
}

}  // namespace

PasswordBook::PasswordBook(std::string runDir) : runDir_(std::move(runDir)) {}

// The caller holds mu_. loaded_ is set when there is no file, when the book was read, and when an
// unreadable one was moved away. On a failure it stays false, so the operation stops before
// saveLocked could replace the file, and the next call tries again.
std::expected<void, std::string> PasswordBook::loadLocked() {
  if (loaded_) return {};
  const fs::path file = bookPath(runDir_);
  std::error_code ec;
  // Only a name that is really absent means a new, empty book. A dangling link has a type of its
  // own and goes on to the read.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) {
    loaded_ = true;
    return {};
  }
  auto bytes = readWholeFile(file);
  // A failed read says nothing about the contents, so the file stays where it is and isn't set
  // aside.
  if (!bytes) return std::unexpected("密码本无法读取: " + bytes.error());
  // Stays empty until the outer structure has passed, and is emptied again by one bad entry.
  // Keeping just the good entries would let the next save drop the others for good.
  std::optional<std::vector<BookEntry>> read;
  bool on = true;
  if (auto plain = dpapiUnprotect(*bytes); plain) {
    auto v = parseJson(*plain);
    // A missing format counts as 0 and so doesn't match.
    if (v && v->is_object() && v->value("format", 0) == kBookFormat && v->contains("entries") &&
        (*v)["entries"].is_array()) {
      read.emplace();
      // A missing or non-boolean switch leaves the book on and doesn't make it unreadable.
      if (auto it = v->find("enabled"); it != v->end() && it->is_boolean()) on = *it;
      for (const auto& j : (*v)["entries"]) {
        auto e = entryFrom(j);
        if (!e) {
          read.reset();
          break;
        }
        read->push_back(std::move(*e));
      }
    }
  }
  if (!read) {
    // Damaged, or sealed with another user's or machine's key: kept aside, never overwritten.
    auto aside = setAside(file);
    if (!aside)
      return std::unexpected("密码本已损坏或不属于当前用户，且无法移开: " + aside.error());
    notice_ = "密码本已损坏或由其他用户、其他电脑创建，无法读取；原文件已另存为 " +
              utf8Of(aside->filename()) + "，现从空密码本开始";
    loaded_ = true;
    return {};
  }
  entries_ = std::move(*read);
  enabled_ = on;
  loaded_ = true;
  return {};
}

// The caller holds mu_ and has loaded the book; saving before that would write an empty list over
// the stored one. Sealing comes before any folder or file is touched, so a failure there leaves
// the disk as it was.
std::expected<void, std::string> PasswordBook::saveLocked() {
  ojson o = ojson::object();
  o["format"] = kBookFormat;
  o["enabled"] = enabled_;
  ojson list = ojson::array();
  for (const auto& e : entries_) {
    ojson j = ojson::object();
    j["id"] = e.id;
    j["password"] = e.password;
    j["note"] = e.note;
    j["added"] = e.added;
    j["used"] = e.used;
    list.push_back(std::move(j));
  }
  o["entries"] = std::move(list);
  auto sealed = dpapiProtect(toJsonText(o));
  if (!sealed) return std::unexpected("密码本无法加密保存: " + sealed.error());
  if (auto made = makeDirs(pathFromUtf8(runDir_)); !made) return made;
  auto written = writeFileAtomic(bookPath(runDir_), *sealed);
  if (!written) return std::unexpected("密码本无法保存: " + written.error());
  return {};
}

// Gives end() for an unknown id. The iterator holds only while mu_ is held and entries_ isn't
// changed.
std::vector<BookEntry>::iterator PasswordBook::findId(std::string_view id) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [id](const BookEntry& e) { return e.id == id; });
}

ojson PasswordBook::listing() {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return failureResult(loaded.error());
  ojson o = ojson::object();
  o["code"] = 0;
  o["enabled"] = enabled_;
  o["count"] = entries_.size();
  ojson list = ojson::array();
  for (const auto& e : entries_) {
    ojson j = ojson::object();
    j["id"] = e.id;
    j["note"] = e.note;
    j["masked"] = kMaskedPassword;
    j["used"] = e.used;
    list.push_back(std::move(j));
  }
  o["entries"] = std::move(list);
  // The exchange empties notice_, so one listing reports it. Until then it waits, even if another
  // operation did the load that set it.
  if (!notice_.empty()) o["notice"] = std::exchange(notice_, std::string());
  return o;
}

// Doesn't look at enabled_: a value can be shown while the book is off.
std::expected<std::string, std::string> PasswordBook::reveal(std::string_view id) {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return std::unexpected(loaded.error());
  auto it = findId(id);
  if (it == entries_.end()) return std::unexpected("密码本中没有这一项");
  return it->password;
}

std::expected<void, std::string> PasswordBook::add(std::string_view password,
                                                   std::string_view note) {
  if (password.empty()) return std::unexpected("密码不能为空");
  // exportText writes one password per line, so a value with a line break couldn't be told from
  // two entries.
  if (password.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected("密码不能包含换行符");
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return loaded;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [password](const BookEntry& e) { return e.password == password; });
  // A password already present is handled before the size limit, so its note can change even in a
  // full book. Without a note nothing changes and nothing is saved.
  if (it != entries_.end()) {
    if (note.empty()) return {};
    it->note = std::string(note);
  } else {
    if (entries_.size() >= kBookMaxEntries) return std::unexpected("密码本已满");
    entries_.push_back({newId(), std::string(password), std::string(note), unixNow(), 0});
  }
  return saveLocked();
}

std::expected<void, std::string> PasswordBook::remove(std::string_view id) {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return loaded;
  auto it = findId(id);
  if (it == entries_.end()) return std::unexpected("密码本中没有这一项");
  entries_.erase(it);
  return saveLocked();
}

// Equal counts, known ids and no repeats together prove that ids is a permutation. For a book a,
// b, c the list a, a, b has the right count but fails at the second a.
std::expected<void, std::string> PasswordBook::reorder(const std::vector<std::string>& ids) {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return loaded;
  if (ids.size() != entries_.size()) return std::unexpected("密码本已被修改，请刷新后再排序");
  std::vector<BookEntry> ordered;
  ordered.reserve(ids.size());
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    auto it = findId(id);
    if (it == entries_.end() || !seen.insert(id).second)
      return std::unexpected("密码本已被修改，请刷新后再排序");
    // Copies rather than moves: a later id may still be refused, and entries_ must then be intact.
    ordered.push_back(*it);
  }
  entries_ = std::move(ordered);
  return saveLocked();
}

std::expected<void, std::string> PasswordBook::clear() {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return loaded;
  entries_.clear();
  return saveLocked();
}

std::expected<void, std::string> PasswordBook::setEnabled(bool on) {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return loaded;
  enabled_ = on;
  return saveLocked();
}

// A book that can't be loaded reads as off.
bool PasswordBook::enabled() {
  std::scoped_lock lock(mu_);
  return loadLocked().has_value() && enabled_;
}

// Saves once for the whole batch, and not at all when nothing was added.
std::expected<size_t, std::string> PasswordBook::importLines(
    const std::vector<std::string>& lines) {
  std::scoped_lock lock(mu_);
  if (auto loaded = loadLocked(); !loaded) return std::unexpected(loaded.error());
  std::unordered_set<std::string> have;
  for (const auto& e : entries_) have.insert(e.password);
  size_t added = 0;
  const int64_t now = unixNow();
  for (const auto& line : lines) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) continue;
    // The set holds the book's passwords and those met in this batch. With a in the book, the
    // lines a, b, b add one entry.
    if (!have.insert(line).second) continue;
    // A full book ends the import without a failure; the returned count covers what fitted.
    if (entries_.size() >= kBookMaxEntries) break;
    entries_.push_back({newId(), line, "", now, 0});
    ++added;
  }
  if (added == 0) return size_t{0};
  if (auto saved = saveLocked(); !saved) return std::unexpected(saved.error());
  return added;
}

// Empty text stands for both an empty book and one that can't be loaded.
std::string PasswordBook::exportText() {
  std::scoped_lock lock(mu_);
  if (!loadLocked()) return {};
  std::string text;
  for (const auto& e : entries_) text += e.password + "\n";
  return text;
}

std::vector<BookCandidate> PasswordBook::candidates() {
  std::scoped_lock lock(mu_);
  if (!loadLocked() || !enabled_) return {};
  // Sorting pointers leaves the book's own order alone. They stay valid because mu_ is held and
  // entries_ isn't changed here.
  std::vector<const BookEntry*> order;
  order.reserve(entries_.size());
  for (const auto& e : entries_) order.push_back(&e);
  // Stability keeps equal times in book order. Entries with used 0, 50, 0, 90 come out as fourth,
  // second, first, third.
  std::stable_sort(order.begin(), order.end(),
                   [](const BookEntry* a, const BookEntry* b) { return a->used > b->used; });
  std::vector<BookCandidate> out;
  out.reserve(order.size());
  for (const BookEntry* e : order) out.push_back({e->password, e->note});
  return out;
}

// Does nothing if the password has left the book since the trial began. The result of the save is
// dropped, but the mark still counts in memory.
void PasswordBook::noteSuccess(std::string_view password) {
  std::scoped_lock lock(mu_);
  if (!loadLocked()) return;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [password](const BookEntry& e) { return e.password == password; });
  if (it == entries_.end()) return;
  // Later than every other, even within one second.
  int64_t latest = unixNow();
  // If another entry was marked at 1000 and the clock still says 1000, this one gets 1001. The
  // value can thus run ahead of the clock, and the order holds even when the clock is set back.
  for (const auto& e : entries_) latest = std::max(latest, e.used + 1);
  it->used = latest;
  (void)saveLocked();
}

}  // namespace tdr
