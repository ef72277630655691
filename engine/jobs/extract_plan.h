#pragma once
// Planning an extraction: which of the archive's names the archiver is given for the chosen
// entries, whether the names need converting to UTF-8, and the staging folder where they are
// converted before they move into place.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/jobs/requests.h"

namespace tdr {

class RunPlan;
class SevenZEngine;

// An entry of a listing: its path as the archiver prints it (bytes that need not be UTF-8) and
// whether it is a folder.
struct ListedEntry {
  std::string raw;
  bool folder = false;
};
// The entries of parseListSLT's records: the blocks with a path after those that describe the
// archive (up to three leading records, the last of them with a "Type").
std::vector<ListedEntry> listedEntries(const ojson& records);
// The paths that aren't UTF-8.
std::vector<std::string> oddPaths(const std::vector<ListedEntry>& entries);

// The archiver's names for the chosen paths. A chosen path is matched as the listing shows it
// with encoding (showName), or as its bytes; a folder that has no entry of its own is found by
// its members. The error names the first chosen path that isn't in the archive.
std::expected<std::vector<std::string>, std::string> rawNamesOf(
    const std::vector<ListedEntry>& entries, const std::vector<std::string>& chosen,
    const std::string& encoding);

// The archiver's arguments for names inside an archive: those that fit a list file go in list
// files, the others stand after "--" as they are (the path prefix that keeps a file name from
// reading as a switch would become part of a name inside an archive). They come last.
std::expected<std::vector<std::string>, std::string> entryArguments(
    RunPlan& plan, const std::vector<std::string>& names);

// What a conversion did, for the task's result text.
struct MoveReport {
  size_t undecodable = 0;  // names that stayed as bytes
  size_t renamed = 0;      // names that met an equal converted name and took a number
};

// A new folder (mode 0700) for the archiver's output inside dest, which is made when missing:
// on the same file system, so moving out of it is a rename.
std::expected<std::filesystem::path, std::string> makeStagingFolder(
    const std::filesystem::path& dest);

// Moves everything in staging into dest, each name read with encoding (a name that doesn't read
// keeps its bytes). Folders merge with folders already there; any other entry that meets an
// existing one replaces it with overwrite and is left behind without (never replacing what
// appeared meanwhile). Nothing is followed through a symbolic link in dest. Two names of one
// folder that read the same: the later takes " (2)" (" (3)", ...) before its extension.
std::expected<MoveReport, std::string> moveIntoPlace(const std::filesystem::path& staging,
                                                     const std::filesystem::path& dest,
                                                     const std::string& encoding, bool overwrite);

// What an extraction carries from its plan to its end.
struct ExtractJob {
  ExtractReq req;
  std::string encoding = "UTF-8";
  std::filesystem::path staging;  // empty: the archiver writes into the destination itself
  size_t rawNames = 0;            // names kept as bytes when nothing is converted
};

// Lists the archive (the run follows token), decides the encoding and the names, and adds the
// archiver's process to plan. A staging folder is one of the plan's temporaries, so it goes on
// every way out.
std::expected<void, std::string> planExtract(const SevenZEngine& engine, ExtractJob& job,
                                             RunPlan& plan, std::stop_token token);
// After the archiver succeeded: moves converted names into place; the task's result text.
std::expected<std::string, std::string> finishExtract(ExtractJob& job);

}  // namespace tdr
