#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "engine/run/platform.h"

namespace tdr {

std::string_view currentFolderPrefix() { return "./"; }

std::expected<std::filesystem::path, std::string> makePrivateFolder(
    const std::filesystem::path& parent) {
  std::string tmpl = (parent / "tdr-run-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 in one step.
  if (!::mkdtemp(tmpl.data()))
    return std::unexpected("mkdir " + parent.string() + ": " + std::strerror(errno));
  return std::filesystem::path(tmpl);
}

}  // namespace tdr
