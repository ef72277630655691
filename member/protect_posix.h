#pragma once
// The Linux protection layer: authenticated encryption with a random per-user key kept in a
// file of the user's own (mode 0600 in a folder of mode 0700) under the user's data directory.
// It keeps a copied or backed-up run directory unreadable without that key file; it does not
// hide the session from other programs running as the same user, which can read the key.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tdr {

// "$XDG_DATA_HOME/tandro-zip" when XDG_DATA_HOME is an absolute path, otherwise
// "$HOME/.local/share/tandro-zip" (home from the password database when HOME is unset);
// a failure when no home directory can be determined.
std::expected<std::filesystem::path, std::string> defaultKeyDir();

// The name of the key file inside the key folder.
inline constexpr const char* kKeyFileName = "session.key";

// The key of keyDir: read when present, otherwise created (the folder too). When two processes
// create it at once, both end up with the one that was published first.
std::expected<std::string, std::string> loadOrCreateKey(const std::filesystem::path& keyDir);

// dpapiProtect / dpapiUnprotect with the key of a given folder. Unprotecting never creates a key.
std::expected<std::string, std::string> protectWithKeyIn(const std::filesystem::path& keyDir,
                                                         std::string_view plain);
std::expected<std::string, std::string> unprotectWithKeyIn(const std::filesystem::path& keyDir,
                                                           std::string_view blob);

}  // namespace tdr
