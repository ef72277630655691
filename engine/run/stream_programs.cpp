// Finding the stream compressors.
#include "engine/run/stream_programs.h"

#include <system_error>

#include "base/utf8_path.h"

namespace tdr {

namespace fs = std::filesystem;

std::string findStreamProgram(std::string_view program, const std::vector<std::string>& folders) {
  const std::string file = streamProgramFile(program);
  for (const auto& dir : folders) {
    if (dir.empty()) continue;
    std::error_code ec;
    const fs::path at = pathFromUtf8(dir) / pathFromUtf8(file);
    const auto st = fs::status(at, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return utf8Of(at.lexically_normal());
  }
  return {};
}

}  // namespace tdr
