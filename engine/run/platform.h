#pragma once
// Small platform facts used when building argument lists.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tdr {

// The prefix that names a path relative to the current folder ("./" here, ".\" on Windows).
std::string_view currentFolderPrefix();

// A new folder with a unique name under parent that only this user may enter (mode 0700).
std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent);

// Puts a file or folder to be added at `to` in a staging folder, for the archiver to store under
// that name with what it holds. A symbolic link it follows where links are free to make; on
// Windows, where a link needs a privilege users don't have and the archiver would store the link
// itself, the folder is made anew with each file hard-linked (copied when it is on another
// volume or read-only).
std::error_code stageSource(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tdr
