#pragma once
// Names given to the archiver as arguments: each taken literally, the long runs through list
// files. The plans that write the list files and the jobs that build argument lists share it.
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// A path as one argument: a name that begins with "-" or "@" would be read as a switch or a
// list file, so it gets the platform's current-folder prefix. Everything else is unchanged.
std::string pathArg(std::string_view path);

// Whether a name can be a line of a list file: 7-Zip trims white space at both ends of a line
// and stops reading at a line that isn't UTF-8, so names with a line end, white space at
// either end, a double quote (it takes quotes off), a byte-order mark at the start, or bytes
// that aren't UTF-8 can't.
bool fitsListFile(std::string_view name);

// Names in their order, cut into runs that go into one list file each and single names that
// must stand on the command line.
struct NameRun {
  bool listFile = false;
  std::vector<std::string> names;
};
std::vector<NameRun> nameRuns(const std::vector<std::string>& names);
// The text of a list file (UTF-8, one name a line).
std::string listFileText(const std::vector<std::string>& names);
// The arguments for names: each run in a list file becomes "@" and that file's path (listFiles
// holds one path per such run, in order); every other name is a path argument.
std::vector<std::string> namesAsArgs(const std::vector<NameRun>& runs,
                                     const std::vector<std::string>& listFiles);

}  // namespace tdr
