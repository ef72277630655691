#pragma once
// The password book: passwords the user saved, kept in the run directory under the same
// per-user protection as the login session (member/protect.h). Values never leave it in a
// listing; only reveal() and the candidates for a trial hand one out.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

struct BookEntry {
  std::string id;  // stable while the entry lives; the page names entries by it
  std::string password;
  std::string note;
  int64_t added = 0;  // Unix seconds
  int64_t used = 0;   // Unix seconds of the last archive it opened; 0: never
};

// A password and its note, in the order a trial takes them.
struct BookCandidate {
  std::string password;
  std::string note;
};

// The text shown in place of every value: it tells nothing of the value, not even its length.
inline constexpr const char* kMaskedPassword = "••••••";
inline constexpr size_t kBookMaxEntries = 100000;

class PasswordBook {
 public:
  explicit PasswordBook(std::string runDir);

  // The page's view: code, enabled, count, entries (id, note, masked, used), and once after a
  // book was found unreadable, notice.
  ojson listing();
  std::expected<std::string, std::string> reveal(std::string_view id);
  // Adds a password at the end; one already there keeps its place and takes a given note.
  std::expected<void, std::string> add(std::string_view password, std::string_view note);
  std::expected<void, std::string> remove(std::string_view id);
  // The entries in the order of ids; every id must be named exactly once.
  std::expected<void, std::string> reorder(const std::vector<std::string>& ids);
  std::expected<void, std::string> clear();
  std::expected<void, std::string> setEnabled(bool on);
  bool enabled();
  // Adds every non-empty line that isn't there yet; how many were added.
  std::expected<size_t, std::string> importLines(const std::vector<std::string>& lines);
  // The values, one per line, in the book's order.
  std::string exportText();
  // The entries to try, most recently successful first, then the never used in book order;
  // nothing while the book is off.
  std::vector<BookCandidate> candidates();
  // Marks the entry holding password as the most recently successful.
  void noteSuccess(std::string_view password);

  // Where the book is kept, and the name a damaged one is set aside under.
  static std::string fileName() { return "password-book.bin"; }

 private:
  std::expected<void, std::string> loadLocked();
  std::expected<void, std::string> saveLocked();
  std::vector<BookEntry>::iterator findId(std::string_view id);

  std::string runDir_;
  std::mutex mu_;
  bool loaded_ = false;
  bool enabled_ = true;
  std::vector<BookEntry> entries_;
  std::string notice_;
};

}  // namespace tdr
