// inotify on the folders of the watched files: an editor may write the file in place or put a
// new file in its place by a rename, and both are seen on the folder.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "engine/jobs/file_watch.h"

namespace tdr {

namespace fs = std::filesystem;

struct FileWatch::Impl {
  int fd = -1;
  // Watch descriptor of each folder, and the watched names in it.
  std::map<int, fs::path> folders;
  std::map<fs::path, int> byFolder;
  std::set<fs::path> files;
  std::set<fs::path> hits;
  // Without inotify (no descriptors left) every watched file counts as changed at every call,
  // and the caller's comparison finds the real changes.
  bool fallback = false;
};

FileWatch::FileWatch() : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  impl_->fallback = impl_->fd < 0;
}

FileWatch::~FileWatch() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

void FileWatch::add(const fs::path& file) {
  Impl& m = *impl_;
  m.files.insert(file);
  const fs::path folder = file.parent_path();
  if (m.fallback || m.byFolder.contains(folder)) return;
  const int wd =
      ::inotify_add_watch(m.fd, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                              IN_CREATE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
  if (wd < 0) {
    m.fallback = true;
    return;
  }
  m.folders[wd] = folder;
  m.byFolder[folder] = wd;
}

void FileWatch::remove(const fs::path& file) {
  Impl& m = *impl_;
  m.files.erase(file);
  m.hits.erase(file);
  const fs::path folder = file.parent_path();
  for (const auto& f : m.files)
    if (f.parent_path() == folder) return;
  if (auto it = m.byFolder.find(folder); it != m.byFolder.end()) {
    ::inotify_rm_watch(m.fd, it->second);
    m.folders.erase(it->second);
    m.byFolder.erase(it);
  }
}

std::vector<fs::path> FileWatch::changed() {
  Impl& m = *impl_;
  if (m.fallback) return {m.files.begin(), m.files.end()};
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(m.fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      auto folder = m.folders.find(ev->wd);
      if (folder == m.folders.end()) continue;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) {
        // The folder itself went: every file in it counts.
        for (const auto& f : m.files)
          if (f.parent_path() == folder->second) m.hits.insert(f);
        continue;
      }
      if (ev->len == 0) continue;
      const fs::path file = folder->second / ev->name;
      if (m.files.contains(file)) m.hits.insert(file);
    }
  }
  std::vector<fs::path> out(m.hits.begin(), m.hits.end());
  m.hits.clear();
  return out;
}

}  // namespace tdr
