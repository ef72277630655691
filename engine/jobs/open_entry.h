#pragma once
// Opening one file of an archive with the desktop's default application: a read-only copy in a
// folder private to this process, which later runs clear away once this process has ended.
#include <cstdint>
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

// The kind of document a name is ("text", "image", "audio", "video", "pdf", "office",
// "archive"), or nothing: whatever isn't on this list could be a program that the desktop's
// default application would run.
std::optional<std::string_view> documentKind(std::string_view name);

// Why a file must not go to the opener, or nothing: a name that isn't a document's, or a
// program by its first bytes (ELF, "#!", "MZ", Mach-O), whatever its name says.
std::optional<std::string> refuseToOpen(std::string_view name, std::string_view firstBytes);

// The largest file opened as a private copy: 1 GiB, and no more than half the free space where
// the copy goes (the runtime folder is often a small memory-backed one).
int64_t openSizeCap(const std::filesystem::path& base);

// This process's opened copies go when it ends (its folder under base, removed at exit).
void removeOwnOpenFolderAtExit(const std::filesystem::path& base);

}  // namespace tdr
