#pragma once
// Small platform facts used when building argument lists.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tdr {

// The prefix that names a path relative to the current folder ("./" here, ".\" on Windows).
std::string_view currentFolderPrefix();

// A new folder with a unique name under parent that only this user may enter (mode 0700).
std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent);

}  // namespace tdr
