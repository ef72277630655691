#pragma once
// The staging folder of an extraction: made inside its destination, recorded so that a crash
// leaves nothing the next start doesn't clear, and moved into place with its names read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <unordered_set>

namespace tdr {

// What a conversion did, for the task's result text.
struct MoveReport {
  size_t undecodable = 0;  // names that stayed as bytes
  size_t renamed = 0;      // names that met an equal converted name and took a number
  size_t placed = 0;       // entries (files, links, folders) moved or merged into place
  size_t files = 0;        // files and links written, under their own name or another
  size_t replaced = 0;     // of those, written over a file that was there
  size_t keptBoth = 0;     // of those, written under a free name beside the one there
  size_t skipped = 0;      // entries not written, the name being taken and kept as it was
};

// A new folder (mode 0700) for the archiver's output inside dest, which is made when missing:
// on the same file system, so moving out of it is a rename. Its name carries this process's id,
// so that the folders left in dest by a process that ended without clearing them (a crash)
// are told apart and removed here.
std::expected<std::filesystem::path, std::string> makeStagingFolder(
    const std::filesystem::path& dest);

// The record of the staging folders in use: a file (in the run folder) to which every staging
// folder made is added and from which every one removed is taken, so that the folders of a
// process that ended without clearing them are found at the next start-up, even when their
// destination isn't used again. Without a record set, nothing is recorded.
void setStagingRecord(const std::filesystem::path& file);
// Takes a staging folder out of the record once it is removed.
void forgetStagingFolder(const std::filesystem::path& staging);
// Adds a temporary file named like a staging folder (a copy on its way to its name) to the
// record; forgetStagingFolder takes it out again.
void rememberTemporary(const std::filesystem::path& path);
// At start-up: removes the recorded folders whose process has ended and drops them from the
// record. Only real folders of this user's named like a staging folder go, never through a
// link; a running process's stay recorded.
void removeRecordedStaging(const std::filesystem::path& file);

// How the names in a staging folder are read: those that aren't UTF-8 with encoding; with
// wholeArchive (a zip's unflagged names), every name that isn't ASCII, except the paths in
// utf8Paths (raw, relative, their folders included: entries flagged UTF-8).
struct StagedNames {
  std::string encoding;
  bool wholeArchive = false;
  std::unordered_set<std::string> utf8Paths;
  // No name is read and no link rewritten: a folder the destination lacks moves in with one
  // rename, whatever it holds.
  bool asTheyAre = false;
};
// What a moved entry does when the destination already has its name. Folders always merge with
// folders; the choice is made for everything else, against what is there at that moment.
enum class OnConflict {
  Overwrite,  // replaces it with one rename (a copy beside it first from another file system)
  Skip,       // leaves it, and the new one stays behind
  KeepBoth,   // the new one takes a free name: "a_1.txt", "a_2.txt", ...
};
class PauseControl;
// Where the moves stand when they stop early.
struct MoveLimits {
  std::stop_token token;          // fired: the moves stop, and the error says so
  PauseControl* pause = nullptr;  // paused: the moves wait
};

// Moves everything in staging into dest, each name read with encoding (a name that doesn't read
// keeps its bytes). Folders merge with folders already there; any other entry that meets an
// existing one replaces it with overwrite and is left behind without (never replacing what
// appeared meanwhile). Nothing is followed through a symbolic link in dest. Two names of one
// folder that read the same: the later takes " (2)" (" (3)", ...) before its extension. Every
// entry appears under its name whole: by a rename, or from another file system by a copy under
// a temporary name beside it (recorded like a staging folder) that is then renamed.
std::expected<MoveReport, std::string> moveIntoPlace(const std::filesystem::path& staging,
                                                     const std::filesystem::path& dest,
                                                     const std::string& encoding, bool overwrite);
// The same with names read as names says; a symbolic link whose target lies in staging points
// to the same place in dest. A cancel stops the moves between two entries: the error says how
// many were placed, and the rest stays in staging.
std::expected<MoveReport, std::string> moveIntoPlace(const std::filesystem::path& staging,
                                                     const std::filesystem::path& dest,
                                                     const StagedNames& names, bool overwrite,
                                                     const MoveLimits& limits);
std::expected<MoveReport, std::string> moveIntoPlace(const std::filesystem::path& staging,
                                                     const std::filesystem::path& dest,
                                                     const StagedNames& names, OnConflict conflict,
                                                     const MoveLimits& limits);

}  // namespace tdr
