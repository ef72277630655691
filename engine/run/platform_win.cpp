#include <windows.h>

#include <random>

#include "base/process_id.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/leftovers.h"
#include "engine/run/platform.h"

namespace tdr {

std::string_view currentFolderPrefix() { return ".\\"; }

// A folder under the user's own tree is kept from other users by its inherited permissions;
// the random name is claimed by CreateDirectoryW failing for an existing one.
std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process's id in the name: the next start removes the folders of processes that ended.
    const std::filesystem::path p =
        parent / (std::string(kRunFolderPrefix) + std::to_string(ownProcessId()) + "-" +
                  std::to_string(rd()));
    if (::CreateDirectoryW(win::longPath(std::filesystem::absolute(p).wstring()).c_str(),
                           nullptr)) {
      return p;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected("mkdir " + utf8Of(parent) + ": " + win::errorText(::GetLastError()));
}

namespace {

// One file: a hard link shares the data without copying it. A read-only file is copied and
// the copy made writable: the read-only attribute belongs to the file, not to the link, and
// would keep the staging folder from being removed (clearing it on a link would change the
// user's file).
std::error_code stageFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A link's target is what is linked or copied, never the link itself.
  fs::path file = from;
  if (fs::is_symlink(fs::symlink_status(from, ec))) file = fs::canonical(from, ec);
  if (ec) return ec;
  const fs::perms perms = fs::status(file, ec).permissions();
  if (ec) return ec;
  const bool readOnly = (perms & fs::perms::owner_write) == fs::perms::none;
  if (!readOnly) {
    fs::create_hard_link(file, to, ec);
    if (!ec) return ec;
  }
  // Another volume, a file system without hard links, or a read-only file.
  ec.clear();
  fs::copy_file(file, to, ec);
  if (!ec && readOnly) fs::permissions(to, fs::perms::owner_write, fs::perm_options::add, ec);
  return ec;
}

}  // namespace

// The archiver reads what it is given as it finds it, so the staged tree holds real folders and
// files only. A folder linked inside a source folder (a symbolic link or junction) is staged as
// an empty folder: followed, it could lead back into itself.
std::error_code stageSource(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path source = fs::absolute(from, ec);
  if (ec) return ec;
  const fs::file_status st = fs::status(source, ec);
  if (ec) return ec;
  if (!fs::is_directory(st)) return stageFile(source, to);
  fs::create_directory(to, ec);
  if (ec) return ec;
  for (auto it = fs::recursive_directory_iterator(source, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path target = to / it->path().lexically_relative(source);
    if (it->is_directory(ec)) {
      fs::create_directory(target, ec);
    } else if (!ec) {
      ec = stageFile(it->path(), target);
    }
    if (ec) return ec;
  }
  return ec;
}

}  // namespace tdr
