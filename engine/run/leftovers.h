#pragma once
// What a killed program leaves besides its staging folders: the hidden temporary archives its
// jobs write beside their targets (".tdr-<hex>-name.7z", the archiver's "<archive>.tmp"), and
// its private run folders ("tdr-run-<pid>-…" in the system's temporary folder). The archives
// are recorded while they exist, in a file in the run folder that the instances share; the
// next start removes what processes that have ended left, under the staging folders' rules:
// only ours, only real files and folders of this user's, never through a link.
#include <filesystem>

namespace tdr {

// The record's file (empty: nothing is recorded).
void setTemporaryRecord(const std::filesystem::path& file);
// Notes a temporary file a job may leave (with volumes: also its volumes) until it is forgotten.
void recordTemporary(const std::filesystem::path& path, bool volumes);
void forgetTemporary(const std::filesystem::path& path);
// Removes the recorded temporaries of processes that have ended and keeps the rest recorded.
void removeRecordedTemporaries(const std::filesystem::path& file);
// Removes the run folders in parent that processes that have ended made.
void removeLeftRunFolders(const std::filesystem::path& parent);

// Run folders are named "<prefix><pid>-<unique part>".
inline constexpr std::string_view kRunFolderPrefix = "tdr-run-";

}  // namespace tdr
