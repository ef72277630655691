// A look at each watched file at every call: its size and modification time against those seen
// at the last look. A handful of files is watched, and only while the page asks.
#include <map>
#include <system_error>

#include "engine/jobs/file_watch.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

struct Look {
  bool exists = false;
  uintmax_t size = 0;
  fs::file_time_type modified{};
  bool operator==(const Look&) const = default;
};

Look lookAt(const fs::path& file) {
  Look l;
  std::error_code ec;
  l.size = fs::file_size(file, ec);
  if (ec) return {};
  l.modified = fs::last_write_time(file, ec);
  if (ec) return {};
  l.exists = true;
  return l;
}

}  // namespace

struct FileWatch::Impl {
  std::map<fs::path, Look> files;
};

FileWatch::FileWatch() : impl_(std::make_unique<Impl>()) {}
FileWatch::~FileWatch() = default;

void FileWatch::add(const fs::path& file) { impl_->files[file] = lookAt(file); }

void FileWatch::remove(const fs::path& file) { impl_->files.erase(file); }

std::vector<fs::path> FileWatch::changed() {
  std::vector<fs::path> out;
  for (auto& [file, last] : impl_->files) {
    Look now = lookAt(file);
    if (now == last) continue;
    last = now;
    out.push_back(file);
  }
  return out;
}

}  // namespace tdr
