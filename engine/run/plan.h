#pragma once
// A job as a plan: the archiver processes it runs, the temporary files and folders it made, and
// the renames that finish it. The temporary things go on every way out (the plan's destructor);
// the renames happen only when every process succeeded.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/process.h"

namespace tdr {

// One process of a plan: the archiver, or the program at `program` when one is given (a
// stream's own compressor). Its password, when given, is fed on standard input. The role
// names it in a failure of a plan of two processes ("进程 1" or "进程 2" without one).
struct PlanProcess {
  std::vector<std::string> args;
  std::optional<std::string> password;
  std::string role;
  std::string program;
};

// The name of volume n (from 1) of a volume set based on `base`: "base.001", ... "base.1000".
std::filesystem::path volumePath(const std::filesystem::path& base, int n);
// The volumes base.001, base.002, ... that exist, in order, up to the first gap.
std::vector<std::filesystem::path> existingVolumes(const std::filesystem::path& base);

// A finishing rename. With volumes, every volume of the set `from` takes the matching name of
// `to`. With replace, whatever else made up the old `to` goes too: its volumes beyond the new
// count (so the set stays whole), the volume set when the new archive is one file, and the one
// file when the new archive is a volume set.
struct PlanRename {
  std::filesystem::path from;
  std::filesystem::path to;
  bool volumes = false;
  bool replace = false;
};

// Every chosen source is there (without following a last symbolic link: a link is archived as
// a link); otherwise the error names the first one that isn't.
std::expected<void, std::string> checkSources(const std::vector<std::string>& names);

class RunPlan {
 public:
  RunPlan() = default;
  ~RunPlan() { removeTemporaries(); }
  RunPlan(const RunPlan&) = delete;
  RunPlan& operator=(const RunPlan&) = delete;

  // One process, or two where the second reads the first's standard output. With two, the
  // first one's standard error carries the percentages (it alone knows the total) and the
  // second's standard output the items and whatever the caller reads.
  std::vector<PlanProcess> processes;
  std::vector<PlanRename> renames;

  // A private folder (mode 0700) in the system's temporary folder, made on first use and
  // removed with everything in it.
  std::expected<std::filesystem::path, std::string> privateFolder();
  // The names as the archiver's arguments: the runs that fit a list file are written to list
  // files (UTF-8, one name a line) in the private folder, the others stand on the command line.
  std::expected<std::vector<std::string>, std::string> nameArguments(
      const std::vector<std::string>& names);
  // A file the plan's processes may leave behind. With volumes, also its volumes and the
  // archiver's unfinished "<volume>.tmp" files.
  void addTemporary(std::filesystem::path path, bool volumes = false);
  // A folder the plan's processes write into, removed with everything in it.
  void addTemporaryFolder(std::filesystem::path path);

  // Carries out the renames; the first failure ends them and is returned as text.
  std::expected<void, std::string> finish();
  // Removes every temporary thing now (also done by the destructor).
  void removeTemporaries();

  // The process groups of the plan's running processes: cancel, and any other signal meant
  // for the whole job, reach every process through here.
  ProcessGroups groups;
  // What lives as long as the plan and no longer: a watch on its processes (destroyed before
  // groups, which it reads).
  std::vector<std::shared_ptr<void>> companions;

 private:
  struct Temporary {
    std::filesystem::path path;
    bool volumes;
    bool folder = false;
  };
  std::vector<Temporary> temporaries;
  std::optional<std::filesystem::path> folder;
};

}  // namespace tdr
