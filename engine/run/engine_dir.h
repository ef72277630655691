#pragma once
// Where the archiver is looked for: beside the program first, then the saved folder, then the
// other places.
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

// The folders beside the program that may hold its own archiver: "engine" beside the
// executable and "../lib/tandro-zip/engine" from its folder. None when the path is unknown.
std::vector<std::string> programEngineCandidates(const std::string& exePath);

// The folder to use: the program's own archiver first (a portable copy and an installed one each
// use theirs, whatever another copy saved), then the saved folder while it still holds the
// archiver, then the first other candidate that does; the saved value when none does.
std::string chooseEngineDir(const std::string& saved, const std::vector<std::string>& program,
                            const std::vector<std::string>& elsewhere);

// The first candidate holding the archiver as something other than a folder (links followed),
// as given; empty text when none does.
std::string firstEngineDir(const std::vector<std::string>& candidates);

}  // namespace tdr
