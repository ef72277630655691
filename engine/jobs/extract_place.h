#pragma once
// Where an extraction goes when the person asks for "a folder named after the archive": the
// name is the archive's without its archive extensions, and an archive that holds a single
// item needs no folder of its own around it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// The archive's file name without its archive extensions: "x.tar.gz" -> "x", "x.part1.rar" ->
// "x", "x.7z.001" -> "x", "x.r00" -> "x", "x.tgz" -> "x". A name that would be left empty
// (".7z") or has no archive extension is given back as it is.
std::string archiveStem(std::string_view fileName);

// The distinct first components of the entries' paths ("/" and "\" both separate), in the
// order first seen.
std::vector<std::string> topItems(const std::vector<std::string>& paths);

// The folder an extraction of the archive with these entries goes into, when it goes beside
// the archive in parent. Exactly one top item that parent doesn't hold yet: parent itself (no
// "x/x"). Otherwise a new folder named archiveStem, or "stem (2)", "stem (3)", ... when the
// name is taken; that folder is made here, so two extractions never share it.
std::expected<std::filesystem::path, std::string> claimExtractFolder(
    const std::filesystem::path& parent, const std::string& archiveName,
    const std::vector<std::string>& paths);

}  // namespace tdr
