// The private folders of opened copies, by process id. Under the user's own run folder they
// are kept from other users by the permissions they inherit; the copies are opened through the
// shell (base/spawn.h), which hands a folder to Explorer and a file to its program.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/jobs/open_entry.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "tandro-open-";

bool runs(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that can't be opened for another reason than not being there is someone's.
  if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

// A real folder (not a symbolic link or junction).
bool ownFolder(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(win::longPath(fs::absolute(p).wstring()).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opened copies are read-only: they go only once writable again.
void removeCopies(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code perm;
    if (!it->is_symlink(perm))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, perm);
  }
  fs::remove_all(folder, ec);
}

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

// Windows has no per-session memory folder: the copies stay in the run folder.
fs::path openFolderBase(const std::string& runDir) { return pathFromUtf8(runDir); }

std::string openFolderName() {
  return std::string(kPrefix) + std::to_string(::GetCurrentProcessId());
}

std::expected<fs::path, std::string> ownOpenFolder(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  const fs::path dir = base / openFolderName();
  if (!::CreateDirectoryW(win::longPath(fs::absolute(dir).wstring()).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return std::unexpected("无法创建文件夹 " + utf8Of(dir) + ": " +
                           win::errorText(::GetLastError()));
  if (!ownFolder(dir)) return std::unexpected("无法使用文件夹 " + utf8Of(dir));
  return dir;
}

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
    const auto pid = static_cast<DWORD>(std::stoul(digits));
    if (pid == 0 || pid == ::GetCurrentProcessId() || runs(pid) || !ownFolder(it->path())) continue;
    removeCopies(it->path());
  }
}

}  // namespace tdr
