#pragma once
// Writing the files that matter (settings.json, the saved session).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tdr {

// Creates dir and its missing parents with mode 0755.
std::expected<void, std::string> makeDirs(const std::filesystem::path& dir);

// Replaces file with data so that a reader sees either the old or the new contents, never a
// mix: a uniquely named temporary file in the same folder (two instances may save at once),
// mode 0600, flushed to disk, then renamed over the old one. A symbolic link (on Windows any
// reparse point) is written through: the file it finally names is replaced (or made, when the
// link names a missing file), beside itself, and the link stays.
std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& file,
                                                 std::string_view data);

// The file a path finally names, its links followed one by one (the path itself when it is no
// link; a missing file at the end is named too); an error for a loop of links.
std::expected<std::filesystem::path, std::string> linkTarget(const std::filesystem::path& p);

// Reads a whole file; an error text when it can't.
std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& file);

// What is at a path itself, not following a link: a symbolic link or, on Windows, any reparse
// point (a junction too) counts as a link.
enum class PathKind { missing, link, folder, file, other };
PathKind pathKind(const std::filesystem::path& p);

// Which file a path names, links followed: its device and its number on it (on Windows the
// volume's serial number and the file index). Two paths name one file exactly when their
// identities are equal, whatever their letters' case, links or ".." on the way. None when
// nothing is there or it can't be read.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const std::filesystem::path& p);

// Whether what is at p itself (not following a link) belongs to the user this process runs
// as (on Windows: always, the user's own folders keep others out).
bool ownedByUser(const std::filesystem::path& p);

}  // namespace tdr
