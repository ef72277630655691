#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "base/process_id.h"
#include "engine/run/leftovers.h"
#include "engine/run/platform.h"

namespace tdr {

std::string_view currentFolderPrefix() { return "./"; }

std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent) {
  // The process's id in the name: the next start removes the folders of processes that ended.
  std::string tmpl =
      (parent / (std::string(kRunFolderPrefix) + std::to_string(ownProcessId()) + "-XXXXXX"))
          .string();
  // mkdtemp makes the folder with mode 0700 in one step.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("mkdir " + parent.string() + ": " + std::strerror(errno));
  return std::filesystem::path(tmpl);
}

std::error_code stageSource(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_symlink(std::filesystem::absolute(from, ec), to, ec);
  return ec;
}

}  // namespace tdr
