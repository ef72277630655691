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

std::error_code stageSource(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_symlink(std::filesystem::absolute(from, ec), to, ec);
  return ec;
}

}  // namespace tdr
