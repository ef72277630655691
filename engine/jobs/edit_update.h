#pragma once
// Putting an edited file back under the exact name of the member it came from. The archiver
// stores an added file under the path it finds on disk, normalised: "./docs/readme.txt" would
// come back as "docs/readme.txt", a second member beside the old one. Where the stored name is
// not what a path on disk reads as, the file goes in under a name of its own and then takes the
// stored name by a rename, which addresses names exactly; the old member goes by the same way.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/jobs/extract_plan.h"

namespace tdr {

class RunPlan;

// One archiver run on the archive's copy: its command, then what follows the archive and the
// switches (more switches, then the names).
using EditStep = std::vector<std::string>;

// The arguments of a rename's pairs (old, new, ...): all in one list file, or all after "--",
// so that they keep their order.
std::expected<std::vector<std::string>, std::string> renameArguments(
    RunPlan& plan, const std::vector<std::string>& pairs);

// What a put-back runs and what the copy must hold afterwards.
struct UpdatePlan {
  std::vector<EditStep> steps;
  std::string member;  // the stored name, to the byte
};

// The runs that replace member (a file of entries, its listing record) with file: staged in
// stage, the copy given the member's mode and owner where the archiver stores them and the
// edited file's time. A member whose name can't be a path below a folder (absolute, "..", a drive)
// is refused, with the reason, before anything is written.
std::expected<UpdatePlan, std::string> planUpdate(const std::filesystem::path& file,
                                                  const std::string& member, const ojson& record,
                                                  const std::vector<ListedEntry>& entries,
                                                  const std::filesystem::path& stage,
                                                  RunPlan& plan);

// After the runs, the copy's entries against those before: the same names, as often as before
// (the member once, none of the plan's own). Otherwise why, in words.
std::expected<void, std::string> checkUpdated(const UpdatePlan& update,
                                              const std::vector<ListedEntry>& before,
                                              const std::vector<ListedEntry>& after);

}  // namespace tdr
