// The stream compressors on Windows: programs end in ".exe"; how far a process has read is not
// told.
#include <string>

#include "engine/run/stream_programs.h"

namespace tdr {

std::string streamProgramFile(std::string_view program) { return std::string(program) + ".exe"; }

std::optional<uint64_t> readOffsetOf(int64_t, const std::filesystem::path&) { return std::nullopt; }

}  // namespace tdr
