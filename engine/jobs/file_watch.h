#pragma once
// Watching a few files for changes made by other programs (an editor saving a file opened from
// an archive). One file per platform beside it: file_watch_linux.cpp, file_watch_win.cpp.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tdr {

class FileWatch {
 public:
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching a file (also when an editor replaces it by another file of the same name).
  void add(const std::filesystem::path& file);
  void remove(const std::filesystem::path& file);
  // The watched files that may have been written, replaced or removed since the last call; the
  // caller compares what it finds. Never blocks.
  std::vector<std::filesystem::path> changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tdr
