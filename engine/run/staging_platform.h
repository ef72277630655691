#pragma once
// What the staging folder's shared logic (staging.cpp: the record of staging folders, the
// clearing of folders left by a crash, numbering) asks of each platform's file, and the small
// helpers both platforms' movers use.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tdr::staging {

// Staging folders are named "<prefix><pid>-XXXXXX".
inline constexpr std::string_view kPrefix = ".tdr-extract-";

// "name (k).ext" for "name.ext"; a leading dot doesn't start an extension.
std::string numbered(const std::string& name, int k);
bool isAscii(std::string_view s);

// --- each platform's file ---
// A real folder at p (not a link or another reparse point).
bool isRealFolder(const std::filesystem::path& p);
// A folder left by an ended process that may be removed: a real folder, and the user's own
// where files have owners.
bool mayRemoveLeftFolder(const std::filesystem::path& p);
// Anything at p, a dangling link included.
bool stillThere(const std::filesystem::path& p);
// Makes a fresh folder "<name>XXXXXX" in dest, claimed by its creation, only this user's.
std::expected<std::filesystem::path, std::string> makeUniqueFolder(
    const std::filesystem::path& dest, const std::string& name);
// Reads the file (made if missing) under an exclusive lock shared with other processes, and
// writes back what `edit` makes of its text when that differs.
void rewriteLocked(const std::filesystem::path& file,
                   const std::function<std::string(const std::string&)>& edit);

}  // namespace tdr::staging
