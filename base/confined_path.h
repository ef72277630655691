#pragma once
// Turning a name that came from outside (a member's name as an archive stores it, a folder the
// page gave) into a path on disk. Every such name goes through here: an archive may store
// "../../x", "/etc/x" or "C:\x", and joining it to a folder would lead anywhere.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// The parts of name that make a path below a folder: "." and empty parts dropped, each part
// kept to the byte otherwise. Refused, with the reason in words: an empty result, an absolute
// name ("/x", "\x", "\\?\x"), a drive or root name ("C:", "C:\x"), a ".." anywhere, a NUL byte,
// and on Windows a part that the system would read as something else (":" streams, a trailing
// dot or space, device names such as "CON"). '/' separates parts everywhere; '\' does where the
// system reads it as a separator (Windows), and is a character of a name elsewhere.
std::expected<std::vector<std::string>, std::string> confinedParts(std::string_view name);

// root / name's parts, lexically inside root. With noLinks, no part that already exists below
// root may be a symbolic link (or on Windows a reparse point), so that what is written there
// stays inside root on disk too; root itself may be one.
enum class Links { allowed, refused };
std::expected<std::filesystem::path, std::string> confinedPath(const std::filesystem::path& root,
                                                               std::string_view name,
                                                               Links links = Links::refused);

// True when path is root or lies lexically below it (both made absolute and normal first).
bool liesWithin(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tdr
