#pragma once
// The stream compressors this program drives beside the archiver (zstd, brotli, lz4): where they
// are, and how far one of them has read its input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// The program's file name on this platform ("zstd", "zstd.exe").
std::string streamProgramFile(std::string_view program);

// The first of the folders holding the program as something other than a folder, as its full
// path; empty text when none does. Looked for like the archiver: the configured engine folder,
// the folders engineCandidates names (beside this program, its installed layout, the search
// path).
std::string findStreamProgram(std::string_view program, const std::vector<std::string>& folders);

// How far the process `pid` has read the file `file` (its offset in the first descriptor it
// holds open on it), or nothing when that can't be seen: the process holds no such descriptor,
// has ended, or the system doesn't tell.
std::optional<uint64_t> readOffsetOf(int64_t pid, const std::filesystem::path& file);

}  // namespace tdr
