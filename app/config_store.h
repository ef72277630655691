#pragma once
// settings.json as the instances of the program on one run folder share it: each save is a
// read-modify-write under a lock file, of only the settings this instance changed, so that two
// windows merge their changes instead of undoing each other's.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "app/config.h"

namespace tdr {

class ConfigStore {
 public:
  explicit ConfigStore(std::filesystem::path file);

  // Reads the file at start. One that can't be read as settings is copied beside itself
  // ("settings.json.bad-<date>") and the defaults are written in its place; the notice says so.
  void load();
  // The live record.
  AppConfig current() const;
  // Changes the live record in place (not saved: a later save writes it).
  void update(const std::function<void(AppConfig&)>& change);
  // Takes in what another instance saved since: every setting this one hasn't changed gets the
  // file's value.
  void refresh();
  // Applies `change` and saves: the file's record as it is now, with every setting this
  // instance changed since it last read or wrote the file. The live record becomes what was
  // written; a failed save keeps the change for this run (it is written with the next save)
  // and says why.
  std::expected<AppConfig, std::string> save(const std::function<void(AppConfig&)>& change = {});
  // The notice of a settings file that couldn't be read, once: empty once taken.
  std::string takeNotice();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct OnDisk;
  OnDisk readFile();
  // A file that holds no settings: kept beside itself, then the defaults written over it;
  // false when no copy could be kept (the file then stays as it is).
  bool setAside(const std::filesystem::path& real, const std::string& text);

  const std::filesystem::path file_;
  std::mutex saveMu_;      // one save of this process at a time (the lock file orders the others)
  mutable std::mutex mu_;  // guards the three below
  AppConfig live_;
  AppConfig synced_;  // the record as this instance last read or wrote it
  std::string notice_;
};

}  // namespace tdr
