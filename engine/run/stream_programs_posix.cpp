// The stream compressors on Linux: plain program names, and a reader's offset from /proc.
#include <fstream>
#include <string>
#include <system_error>

#include "engine/run/stream_programs.h"

namespace tdr {

namespace fs = std::filesystem;

std::string streamProgramFile(std::string_view program) { return std::string(program); }

std::optional<uint64_t> readOffsetOf(int64_t pid, const fs::path& file) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    const fs::path target = fs::read_symlink(it->path(), linkEc);
    if (linkEc || target != wanted) continue;
    std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" / it->path().filename());
    std::string key;
    uint64_t pos = 0;
    while (info >> key) {
      if (key == "pos:" && info >> pos) return pos;
    }
  }
  return std::nullopt;
}

}  // namespace tdr
