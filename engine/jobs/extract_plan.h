#pragma once
// Planning an extraction: which of the archive's names the archiver is given for the chosen
// entries, whether the names need converting to UTF-8, and the staging folder where they are
// converted before they move into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "engine/jobs/requests.h"
#include "engine/read/listed_entries.h"
#include "engine/run/staging.h"

namespace tdr {

class RunPlan;
class SevenZEngine;

// The paths that aren't UTF-8.
std::vector<std::string> oddPaths(const std::vector<ListedEntry>& entries);
// The encoding of the entries' names: a zip's unflagged names decided together
// (chooseZipNameEncoding), other archives' odd names by the detector (chooseNameEncoding).
std::string chooseEncodingFor(const std::vector<ListedEntry>& entries,
                              const std::string& requested);
// An entry's path as the listing shows it with encoding.
std::string shownPath(const ListedEntry& entry, const std::string& encoding);

// The archiver's names for the chosen paths. A chosen path is matched as the listing shows it
// with encoding (shownPath), or as its bytes; a folder that has no entry of its own is found by
// its members. The error names the first chosen path that isn't in the archive. Takes time in
// proportion to the entries' and the choices' length; stops with "已取消" when token fires.
std::expected<std::vector<std::string>, std::string> rawNamesOf(
    const std::vector<ListedEntry>& entries, const std::vector<std::string>& chosen,
    const std::string& encoding, std::stop_token token = {});

// The raw path of the folder req.Base (as the listing shows it with encoding), for an
// extraction that places the chosen entries by their paths below it. Every chosen entry must
// lie inside it; the error says which doesn't, or that the folder isn't in the archive.
std::expected<std::string, std::string> baseFolderOf(const std::vector<ListedEntry>& entries,
                                                     const ExtractReq& req,
                                                     const std::string& encoding,
                                                     std::stop_token token = {});

// The file a password is tried on before an extraction, tested alone (nothing is written), or
// none. The archiver finds a password wrong only as it writes a file: in a RAR archive always,
// in a 7z or zip one when the wrong key happens to decrypt to data its decoder takes (now and
// then; a zip's own check passes one wrong password in 256). By then a file of the same name
// has been emptied or filled with noise, or a new file of noise bears an entry's name, which a
// later extraction that skips existing files would keep. The smallest encrypted file; in a 7z
// one that starts its block, as a solid block is decoded from its start. The files of one
// archive may have passwords of their own, so chosen entries (a folder brings what is below
// it), when there are, are where it is taken from, the first of them when none starts a block.
// Outside RAR none larger than cap, so that the trial stays short.
inline constexpr int64_t kPasswordTrialMax = int64_t{64} << 20;
std::optional<std::string> passwordTrialEntry(const ojson& records,
                                              const std::vector<std::string>& chosen,
                                              int64_t cap = kPasswordTrialMax);

// The archiver's arguments for names inside an archive: those that fit a list file go in list
// files, the others stand after "--" as they are (the path prefix that keeps a file name from
// reading as a switch would become part of a name inside an archive). They come last.
std::expected<std::vector<std::string>, std::string> entryArguments(
    RunPlan& plan, const std::vector<std::string>& names);

// What sorting a failed extraction's staging folder found.
struct KeptFiles {
  size_t whole = 0;    // files and links that are provably whole: they go into place
  size_t removed = 0;  // files that are not (cut short, failed their check, named in an error)
};
// After the archiver failed or was stopped: removes from staging every file that isn't provably
// whole, and the folders that are left empty unless the archive holds them empty. A file is
// whole when the archiver didn't name it in an error (namedInErrors, as its standard error gives
// them), its size is the listed size, and its CRC32 is the listed one; where the format lists no
// CRC (or the file isn't in the listing), when the archiver has set its time, which it does once
// the file is written and closed: a time before startedAt, the staging folder's own.
KeptFiles keepWholeFiles(const std::filesystem::path& staging,
                         const std::vector<ListedEntry>& entries,
                         const std::vector<std::string>& namedInErrors,
                         std::filesystem::file_time_type startedAt);
// Whether anything below folder is a symbolic link to an absolute path (one the archiver rooted
// in the folder it wrote into). Reads the folders' entries only; links are read, nothing else.
bool holdsAbsoluteLink(const std::filesystem::path& folder);
// The CRC32 (as zip and 7z keep it) of bytes, continuing from crc.
uint32_t crc32Of(const void* data, size_t size, uint32_t crc = 0);

// Chosen files an extraction leaves out (extract_guard.h), as the listing shows their paths.
struct HeldBack {
  std::vector<std::string> locked;     // encrypted, and no password given
  std::vector<std::string> selfNamed;  // their place is a file the job reads
  size_t written = 0;                  // the files that are written
  bool any() const { return !locked.empty() || !selfNamed.empty(); }
};

// What an extraction carries from its plan to its end.
// Every extraction writes into a fresh staging folder inside its destination (one file system,
// so moves are renames), and only whole files leave it.
class ListingBeside;

struct ExtractJob {
  ExtractReq req;
  // Where the password found for the user came from, in the page's words; empty: none found.
  std::string passwordFound;
  std::string encoding = "UTF-8";
  StagedNames names;
  OnConflict conflict = OnConflict::Skip;
  std::filesystem::path staging;
  // The staging folder's time when it was made: what the archiver finished has an older one.
  std::filesystem::file_time_type startedAt{};
  // The archive's entries, when it could be listed: how a failed run's files are checked.
  std::vector<ListedEntry> entries;
  // Not listed before the run (a tarball read in one pass, an archive the listing failed on):
  // whether its folders may move in whole is seen in the staging folder afterwards.
  bool linksUnknown = false;
  // Written by the tar side of a pipe: a stream that stopped early leaves the file it was at
  // cut short, finished and dated like a whole one.
  bool streamed = false;
  // The destination's folders this extraction made (deepest first): a failed one that leaves
  // them empty takes them away again.
  std::vector<std::filesystem::path> madeFolders;
  size_t rawNames = 0;  // names kept as bytes when nothing is converted
  // With req.Base: the folder's raw path inside the staging folder; only what lies in it moves.
  std::string stagedBase;
  // Chosen files that aren't written (extract_guard.h), for the task's words at the end.
  HeldBack held;
  // The listing that runs beside the archiver's run, when nothing waited for it
  // (extract_beside.h); settled once the run ends.
  std::shared_ptr<ListingBeside> beside;
};

// Makes job take its entries from the base folder: staged names are then read relative to it.
void stageBelowBase(ExtractJob& job, const std::string& rawBase);
// Makes the job's staging folder in its destination (a plan's temporary, so it goes on every way
// out) and points run, the archiver's request, at it.
std::expected<void, std::string> stageExtraction(ExtractJob& job, ExtractReq& run, RunPlan& plan);

// What an archive's listing decides before anything is written.
struct ListingDecision {
  std::vector<ListedEntry> entries;
  std::vector<std::string> names;  // the raw names to extract; empty: the whole archive
  bool convert = false;            // the names on disk are converted from a legacy encoding
};
// Reads the listing: refuses a program, tries the password on one member, decides the names'
// encoding, the chosen entries' raw names, the base folder and what is held back (job.held).
std::expected<ListingDecision, std::string> decideFromListing(
    const SevenZEngine& engine, ExtractJob& job, std::string_view listedText,
    const std::optional<std::string>& password, std::stop_token token);
// Keeps in job what the moves out of the staging folder need of the decision.
void keepDecision(ExtractJob& job, ListingDecision& made);
// The archiver's arguments for extracting names (empty: all) into the job's staging folder.
std::expected<std::vector<std::string>, std::string> extractRunArgs(
    const ExtractJob& job, const std::vector<std::string>& names, RunPlan& plan);
// Takes away what a refused job made: its staging folder and the folders made for it.
void abandonExtraction(ExtractJob& job);

// Lists the archive (the run follows token), decides the encoding and the names, and adds the
// archiver's process to plan. A staging folder is one of the plan's temporaries, so it goes on
// every way out.
std::expected<void, std::string> planExtract(const SevenZEngine& engine, ExtractJob& job,
                                             RunPlan& plan, std::stop_token token);
// After the archiver succeeded: moves converted names into place; the task's result text.
std::expected<std::string, std::string> finishExtract(ExtractJob& job,
                                                      const MoveLimits& limits = {});
// After the archiver failed with failure, or was stopped by a cancel: what it extracted whole
// goes into place all the same (keepWholeFiles; the moves are renames, so they aren't stopped
// by the cancel), and everything else in the staging folder goes, noise from a wrong password
// (named in archiverWords, its standard error) included. The task's error text says what was
// kept; a cancel's stays "已取消".
std::string finishFailedExtract(ExtractJob& job, const std::string& failure,
                                std::string_view archiverWords, bool cancelled = false);

}  // namespace tdr
