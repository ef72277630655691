#pragma once
// The recent archives: the last archives listed, created or extracted, kept in a small JSON
// file in the run directory so that they outlive the run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_lock.h"
#include "base/json.h"

namespace tdr {

class RecentArchives {
 public:
  static constexpr std::size_t kLimit = 10;

  explicit RecentArchives(std::filesystem::path file) : file_(std::move(file)) {}

  // Puts archive (made absolute) first, with the current time; an earlier entry of the same
  // path goes. A split archive's first volume stands in for its name when only the volumes
  // exist. Write failures are not reported: the list is a convenience.
  // Every change is a read-modify-write under a lock shared with the other instances.
  void record(const std::string& archive);
  // Forgets path; the answer is list()'s.
  ojson remove(const std::string& path);
  // The page's answer: {"code": 0, "archives": [{"path", "name", "folder", "time"}, ...]},
  // newest first, without the entries whose file is gone (they are dropped from the file too).
  ojson list();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Entry {
    std::string path;
    int64_t time = 0;  // Unix seconds
  };
  struct Loaded {
    std::vector<Entry> entries;
    bool damaged = false;  // the file held something other than a whole list
  };
  // The lock shared with the other instances on this run folder ("<file>.lock"); none when it
  // wasn't got in time.
  std::optional<FileLock> lockFile() const;
  Loaded load() const;
  void save(const std::vector<Entry>& entries) const;
  ojson answer(const std::vector<Entry>& entries) const;
  // The list without the entries `drop` picks (and what is damaged), written back when that
  // changes it; list()'s answer.
  ojson pruned(const std::function<bool(const Entry&)>& drop);

  const std::filesystem::path file_;
  // Serialises the read-change-write of the file within this process; the lock file does the
  // same among the instances of the program.
  std::mutex mu_;
};

}  // namespace tdr
