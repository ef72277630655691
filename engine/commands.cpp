/*
 * Turns requests and paths into argument lists for the 7-Zip command line. The command letter
 * comes first, and archive, source and hashed file paths go through pathArg so that none is read
 * as a switch. Compress, extract and test jobs share the switches of addJobSwitches, while listing
 * and hashing take just the character set switches. No function keeps state between calls, so they
 * can be used in any order.
 */
#include "engine/commands.h"

#include <array>
#include <utility>

#include "engine/platform.h"

namespace tdr {
namespace {

// 7-Zip reads these code pages by their canonical names; "UTF8" without the hyphen is refused.
constexpr const char* kConsoleCharset = "-sccUTF-8";
constexpr const char* kListCharset = "-scsUTF-8";

// "-y" answers the archiver's questions with yes, so a job does not stop to wait for a reply, and
// "-bb1" makes it name the files it handles.
void addJobSwitches(std::vector<std::string>& args) {
  // "-bsp1" sends progress to standard output even though it is a pipe.
  args.insert(args.end(), {"-bb1", "-bsp1", "-y", kConsoleCharset, kListCharset});
}

}  // namespace

std::string pathArg(std::string_view path) {
  if (!path.empty() && (path.front() == '-' || path.front() == '@')) {
    return std::string(currentFolderPrefix()) + std::string(path);
  }
  return std::string(path);
}

std::string archiveTypeOf(std::string_view format) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {"7z", "7z"},
      {"zip", "zip"},
      {"tar", "tar"},
      {"zst", "zstd"},
      {"br", "brotli"},
      {"lz4", "lz4"},
      {"lz5", "lz5"},
      {"liz", "lizard"},
      {"gzip", "gzip"},
      {"bzip2", "bzip2"},
      {"xz", "xz"},
  }};
  for (const auto& [name, type] : kTypes) {
    // The match is exact and case-sensitive: "ZIP" finds nothing, and compressArgs then leaves the
    // type switch out.
    if (name == format) return std::string(type);
  }
  return {};
}

std::string lastElement(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  // Only separators, or nothing at all: "///" gives "/" and an empty path gives ".". Otherwise
  // "a/b//" is cut to "a/b" above, and the scan below yields "b".
  if (end == 0) return path.empty() ? "." : std::string(1, path.front());
  size_t start = end;
  while (start > 0 && !isSep(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

std::optional<std::string> passwordInput(const std::string& password) {
  if (password.empty()) return std::nullopt;
  return password;
}

std::vector<std::string> probeArgs() { return {"i"}; }

std::vector<std::string> listArgs(const std::string& archive) {
  return {"l", "-slt", kConsoleCharset, kListCharset, pathArg(archive)};
}

std::vector<std::string> hashArgs(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"h", "-scrcSHA256", kConsoleCharset, kListCharset};
  for (const auto& f : files) args.push_back(pathArg(f));
  return args;
}

std::vector<std::string> compressArgs(const CompressReq& req) {
  std::vector<std::string> args = {"a", pathArg(req.Archive)};
  // Without a type switch an archiver that can't write the format writes a 7z archive under
  // the chosen name; with it, the archiver refuses with its own message.
  if (std::string type = archiveTypeOf(req.Format); !type.empty()) args.push_back("-t" + type);
  if (!req.Method.empty()) args.push_back("-m0=" + req.Method);
  // A level of zero or less adds no switch, which leaves the choice to the archiver; Threads works
  // the same way. Level 3 gives "-mx3".
  if (req.Level > 0) args.push_back("-mx" + std::to_string(req.Level));
  if (!req.DictSize.empty()) args.push_back("-md=" + req.DictSize);
  if (req.Threads > 0) args.push_back("-mmt" + std::to_string(req.Threads));
  // EncMethod and EncHeaders have no effect without a password.
  if (!req.Password.empty()) {
    args.push_back("-p");
    if (!req.EncMethod.empty()) args.push_back("-mem=" + req.EncMethod);
    if (req.EncHeaders) args.push_back("-mhe=on");
  }
  if (!req.Volumes.empty()) args.push_back("-v" + req.Volumes);
  addJobSwitches(args);
  for (const auto& s : req.Sources) args.push_back(pathArg(s));
  return args;
}

std::vector<std::string> extractArgs(const ExtractReq& req) {
  // Dest is joined to "-o" in one argument, so a leading "-" or "@" in it needs no prefix. "-aoa"
  // overwrites existing files and "-aos" skips them.
  std::vector<std::string> args = {"x", pathArg(req.Archive), "-o" + req.Dest,
                                   req.Overwrite ? "-aoa" : "-aos"};
  addJobSwitches(args);
  return args;
}

std::vector<std::string> testArgs(const std::string& archive) {
  std::vector<std::string> args = {"t", pathArg(archive)};
  addJobSwitches(args);
  return args;
}

}  // namespace tdr
