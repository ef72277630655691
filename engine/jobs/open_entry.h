#pragma once
// Opening one file of an archive with the desktop's default application: a read-only copy in a
// folder private to this process, which later runs clear away once this process has ended.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tdr {

// Where the private folders live: $XDG_RUNTIME_DIR when it is set to a folder this user can
// write, else runDir.
std::filesystem::path openFolderBase(const std::string& runDir);
// This process's folder name, "tandro-open-<pid>".
std::string openFolderName();
// This process's folder under base, made (mode 0700) when missing; a name held by anything but
// a folder of this user's is refused.
std::expected<std::filesystem::path, std::string> ownOpenFolder(const std::filesystem::path& base);
// Removes the folders "tandro-open-<pid>" under base whose process no longer runs; others are
// left alone.
void removeStaleOpenFolders(const std::filesystem::path& base);

// Why a file must not go to the opener, or nothing: a desktop entry by its name, or a program
// by its first bytes (ELF, "#!"), since the default application of those runs them.
std::optional<std::string> refuseToOpen(std::string_view name, std::string_view firstBytes);

}  // namespace tdr
