// A staged file takes the member's mode with chmod and its owner with chown; the archiver stores
// the owner's ids with -snoi and the names it finds for them with -snon.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/jobs/member_attrs.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string userName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw && pw->pw_name ? pw->pw_name : "";
}

std::string groupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr && gr->gr_name ? gr->gr_name : "";
}

}  // namespace

StoredOwner takeMemberAttributes(const fs::path& staged, const MemberAttributes& attrs) {
  if (attrs.mode) ::chmod(staged.c_str(), static_cast<mode_t>(*attrs.mode));
  if (!attrs.uid || !attrs.gid) return {};
  struct stat st {};
  if (::lstat(staged.c_str(), &st) != 0) return {};
  if (st.st_uid != *attrs.uid || st.st_gid != *attrs.gid) {
    // Only the superuser gives a file away; anyone may keep their own.
    if (::lchown(staged.c_str(), *attrs.uid, *attrs.gid) != 0) return {};
    // chown clears the set-id bits.
    if (attrs.mode) ::chmod(staged.c_str(), static_cast<mode_t>(*attrs.mode));
  }
  StoredOwner kept;
  kept.ids = true;
  // The names go in as this system calls those ids: only when that is what the member said.
  kept.names = !attrs.user.empty() && attrs.user == userName(*attrs.uid) &&
               attrs.group == groupName(*attrs.gid);
  return kept;
}

}  // namespace tdr
