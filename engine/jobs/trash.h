#pragma once
// Moving files to the desktop's trash, where they can still be restored. One implementation per
// platform beside this header (trash_posix.cpp: gio; trash_win.cpp: the recycle bin).
#include <expected>
#include <filesystem>
#include <string>

namespace tdr {

// Moves a file or folder (a link itself, never what it points to) to the trash. The error says
// why it stayed where it is.
std::expected<void, std::string> moveToTrash(const std::filesystem::path& path);

}  // namespace tdr
