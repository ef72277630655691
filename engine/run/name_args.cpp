/*
 * Turns file names into archiver arguments while keeping their order. nameRuns divides the names
 * by whether a list file can hold them, the caller writes listFileText for each list run, and
 * namesAsArgs pairs those files with the runs by position. The files must therefore be passed in
 * the order of their runs.
 */
#include "engine/run/name_args.h"

#include "engine/read/name_encoding.h"
#include "engine/run/platform.h"

namespace tdr {

namespace {

bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string pathArg(std::string_view path) {
  if (!path.empty() && (path.front() == '-' || path.front() == '@')) {
    return std::string(currentFolderPrefix()) + std::string(path);
  }
  return std::string(path);
}

bool fitsListFile(std::string_view name) {
  if (name.empty() || isTrimmedSpace(name.front()) || isTrimmedSpace(name.back())) return false;
  // 7-Zip also takes a line's double quotes off.
  if (name.find_first_of("\r\n\"") != std::string_view::npos) return false;
  if (name.starts_with("\xEF\xBB\xBF")) return false;
  return isUtf8(name);
}

std::vector<NameRun> nameRuns(const std::vector<std::string>& names) {
  std::vector<NameRun> runs;
  for (const auto& n : names) {
    const bool list = fitsListFile(n);
    // Names a, b, " c", d give three runs: a and b in one list, " c" alone for the command line,
    // and d in a new list, as joining the first would change the order.
    if (runs.empty() || !list || !runs.back().listFile) runs.push_back({list, {}});
    runs.back().names.push_back(n);
  }
  return runs;
}

std::string listFileText(const std::vector<std::string>& names) {
  size_t size = 0;
  for (const auto& n : names) size += n.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& n : names) text.append(n).push_back('\n');
  return text;
}

std::vector<std::string> namesAsArgs(const std::vector<NameRun>& runs,
                                     const std::vector<std::string>& listFiles) {
  std::vector<std::string> args;
  size_t file = 0;
  for (const auto& run : runs) {
    // When there are fewer files than list runs, the names of the remaining runs become plain path
    // arguments instead of being lost.
    if (run.listFile && file < listFiles.size()) {
      args.push_back("@" + listFiles[file++]);
    } else {
      for (const auto& n : run.names) args.push_back(pathArg(n));
    }
  }
  return args;
}

}  // namespace tdr
