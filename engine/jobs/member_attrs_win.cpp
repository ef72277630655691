// Windows has no POSIX mode or owner to give a file: a member changed here takes the archiver's
// defaults for them.
#include "engine/jobs/member_attrs.h"

namespace tdr {

StoredOwner takeMemberAttributes(const std::filesystem::path&, const MemberAttributes&) {
  return {};
}

}  // namespace tdr
