// The private folders of opened copies, one per process and named by its id: removed when the
// process ends, and at start-up when their process has gone.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/process_id.h"
#include "base/utf8_path.h"
#include "engine/jobs/open_entry.h"
#include "engine/jobs/open_folder_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

using openfolder::ownFolder;
using openfolder::removeCopies;

constexpr std::string_view kPrefix = "tandro-open-";

// The folders whose copies go when the process ends.
struct AtExit {
  std::mutex mu;  // guards folders
  std::vector<fs::path> folders;
};

AtExit& atExit() {
  static AtExit a;
  return a;
}

void removeAtExit() {
  AtExit& a = atExit();
  std::scoped_lock lock(a.mu);
  for (const auto& f : a.folders) {
    if (ownFolder(f)) removeCopies(f);
  }
}

}  // namespace

void removeOwnOpenFolderAtExit(const fs::path& base) {
  // Made before the handler is registered, so it is still there when the handler runs.
  AtExit& a = atExit();
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeAtExit); });
  const fs::path dir = base / openFolderName();
  std::scoped_lock lock(a.mu);
  if (std::find(a.folders.begin(), a.folders.end(), dir) == a.folders.end())
    a.folders.push_back(dir);
}

std::string openFolderName() { return std::string(kPrefix) + std::to_string(ownProcessId()); }

void removeStaleOpenFolders(const fs::path& base) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    if (!name.starts_with(kPrefix)) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (!processEnded(std::stoul(digits)) || !ownFolder(it->path())) continue;
    removeCopies(it->path());
  }
}

}  // namespace tdr
