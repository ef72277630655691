#pragma once
// Where the archiver is looked for when no engine directory is configured.
#include <string>
#include <vector>

namespace tdr {

// The candidate directories, in order: "engine" beside the program's executable,
// "../lib/tandro-zip/engine" from the executable's folder (the installed layout), "engine" in
// the working directory, "engine" in the run directory, then the search-path directories.
// Empty inputs are left out; every entry is normalised (no doubled separators, no "." and
// ".." elements, no trailing separator).
std::vector<std::string> engineCandidates(const std::string& exePath, const std::string& cwd,
                                          const std::string& runDir,
                                          const std::vector<std::string>& pathDirs);

// The first candidate holding the archiver as something other than a folder (links followed),
// as given; empty text when none does.
std::string firstEngineDir(const std::vector<std::string>& candidates);

}  // namespace tdr
