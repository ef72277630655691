#pragma once
// Changes that reach a member under its exact stored name. The archiver stores an added file
// under the path it finds on disk, normalised: "./docs/readme.txt" would come back as
// "docs/readme.txt", a second member beside the old one. Where the stored name is not what a
// path on disk reads as, the file goes in under a name of its own and then takes the stored name
// by a rename, which addresses names exactly; an old member goes by the same way.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/jobs/extract_plan.h"

namespace tdr {

class RunPlan;

// Whether the archiver, given a path on disk, stores it back under this very name: a relative
// name of plain parts ("docs/a.txt", not "./docs/a.txt", "a//b" or "../a").
bool storedAsPath(std::string_view name);

// One archiver run on the archive's copy: its command, then what follows the archive and the
// switches (more switches, then the names).
using EditStep = std::vector<std::string>;

// The arguments of a rename's pairs (old, new, ...): all in one list file, or all after "--",
// so that they keep their order.
std::expected<std::vector<std::string>, std::string> renameArguments(
    RunPlan& plan, const std::vector<std::string>& pairs);

// What a change runs and what the copy must hold afterwards.
struct ExactPlan {
  std::vector<EditStep> steps;
  // The items the change adds (stored names) and the folder below which it adds them, with
  // whatever they hold; nothing for a change that adds nothing.
  std::vector<std::string> added;
  std::string below;
  // The stored names the change takes away, each with whatever lies below it.
  std::vector<std::string> removed;
  std::string failure;  // said when the copy holds anything else
};

// The runs that replace member (a file of entries, its listing record) with file: staged in
// stage, the copy given the member's mode and owner where the archiver stores them and the
// edited file's time. A member whose name can't be a path below a folder (absolute, "..", a
// drive) is refused, with the reason, before anything is written.
std::expected<ExactPlan, std::string> planUpdate(const std::filesystem::path& file,
                                                 const std::string& member, const ojson& record,
                                                 const std::vector<ListedEntry>& entries,
                                                 const std::filesystem::path& stage, RunPlan& plan);

// The runs that add what fill puts into a folder (made for it in stage) below the archive's
// folder `folder` (its stored name, which isn't a plain path: "./docs", "a//b"). An item whose
// new name the archive already has is refused: the rename would make a second one.
using StageFill = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
std::expected<ExactPlan, std::string> planAddBelow(const std::string& folder,
                                                   const std::vector<ListedEntry>& entries,
                                                   const std::filesystem::path& stage,
                                                   RunPlan& plan, const StageFill& fill);

// The runs that delete the members of these stored names, each with whatever lies below it.
// The archiver's delete meets a name as a path on disk reads: it misses "./x", "b/./c", "../x"
// and "/x" and would take "docs/x" for "./docs/x". The names step aside first to plain names of
// the change's own, by a rename (which matches names exactly, a folder with all below it), and
// the delete takes those.
std::expected<ExactPlan, std::string> planRemove(const std::vector<std::string>& names,
                                                 const std::vector<ListedEntry>& entries,
                                                 RunPlan& plan);

// After the runs, the copy's entries against those before: the same names as often as before
// but the removed ones, which are gone, the added items, and nothing new but below the folder
// that takes them (none of the plan's own). Otherwise the plan's failure.
std::expected<void, std::string> checkExact(const ExactPlan& change,
                                            const std::vector<ListedEntry>& before,
                                            const std::vector<ListedEntry>& after);

}  // namespace tdr
