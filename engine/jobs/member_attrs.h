#pragma once
// What an archive records of a member's file beside its data, and giving a file staged to
// replace that member the same, so that the archiver stores it again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/jobs/commands.h"

namespace tdr {

struct MemberAttributes {
  std::optional<unsigned> mode;  // permission bits (07777), where the format stores them
  std::optional<uint32_t> uid, gid;
  std::string user, group;  // names of the owner and group; empty when not stored
};

// From the member's record of the technical listing: its "Mode" (tar) or the POSIX part of its
// "Attributes" (zip, 7z), and its "User ID", "Group ID", "User" and "Group" (tar).
MemberAttributes memberAttributes(const ojson& record);

// The permission bits of a listing's mode text ("-rw-rw-r--", "A -rwxr-xr-x", set-id and sticky
// letters included) when it describes a regular file, else nothing.
std::optional<unsigned> regularFileMode(std::string_view text);

// Gives staged the member's mode and, where this process may, its owner; what of that owner the
// archive is to store (ownerSwitches, commands.h). An owner this process can't give (another
// user's, when it isn't the superuser) is not stored at all, as for any added file.
StoredOwner takeMemberAttributes(const std::filesystem::path& staged,
                                 const MemberAttributes& attrs);

}  // namespace tdr
