#include "engine/jobs/commands.h"

#include <array>
#include <cstdint>
#include <utility>

#include "engine/read/name_encoding.h"
#include "engine/run/platform.h"

namespace tdr {
namespace {

// 7-Zip reads these code pages by their canonical names; "UTF8" without the hyphen is refused.
constexpr const char* kConsoleCharset = "-sccUTF-8";
constexpr const char* kListCharset = "-scsUTF-8";
constexpr const char* kLiteralNames = "-spd";

// The method, level, dictionary and threads chosen, in the archiver's order.
void addMethodSwitches(std::vector<std::string>& args, const CompressReq& req) {
  if (!req.Method.empty()) args.push_back("-m0=" + req.Method);
  if (req.Level > 0) args.push_back("-mx" + std::to_string(req.Level));
  if (!req.DictSize.empty()) args.push_back("-md=" + req.DictSize);
  if (req.Threads > 0) args.push_back("-mmt" + std::to_string(req.Threads));
}

// The side that writes a stream to standard output reports its percentages on standard error
// ("-bsp2"), and gets no "-bb1": the archiver refuses to mix data and messages in one stream.
std::vector<std::string> streamSideArgs(std::vector<std::string> head) {
  head.insert(head.end(), {"-bsp2", "-y"});
  addNameSwitches(head);
  return head;
}

// A command's switches and its names after them.
std::vector<std::string> withNames(std::vector<std::string> args,
                                   const std::vector<std::string>& names) {
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

}  // namespace

void addNameSwitches(std::vector<std::string>& args) {
  args.insert(args.end(), {kConsoleCharset, kListCharset, kLiteralNames});
}

void addJobSwitches(std::vector<std::string>& args, ItemLines lines) {
  // "-bsp1" sends progress to standard output even though it is a pipe.
  args.insert(args.end(), {lines == ItemLines::each ? "-bb1" : "-bb0", "-bsp1", "-y"});
  addNameSwitches(args);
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
    if (name == format) return std::string(type);
  }
  return {};
}

std::string lastElement(std::string_view path) {
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  size_t end = path.size();
  while (end > 0 && isSep(path[end - 1])) --end;
  if (end == 0) return path.empty() ? "." : std::string(1, path.front());
  size_t start = end;
  while (start > 0 && !isSep(path[start - 1])) --start;
  return std::string(path.substr(start, end - start));
}

std::optional<std::string> passwordInput(const std::string& password) {
  if (password.empty()) return std::nullopt;
  return password;
}

std::vector<std::string> pathArgs(const std::vector<std::string>& names) {
  std::vector<std::string> args;
  args.reserve(names.size());
  for (const auto& n : names) args.push_back(pathArg(n));
  return args;
}

std::string conflictSwitch(const ExtractReq& req) {
  switch (req.Conflict) {
    case Conflict::Rename:
      return "-aou";
    case Conflict::Overwrite:
      return "-aoa";
    case Conflict::Skip:
      return "-aos";
    case Conflict::Unset:
      break;
  }
  return req.Overwrite ? "-aoa" : "-aos";
}

bool zipPasswordFits(std::string_view password) {
  // Found with the archiver itself: for zip it refuses (E_INVALIDARG) any byte below a space or
  // above 0x7F, so letters outside ASCII, tabs and line ends can't be part of a zip password.
  for (unsigned char c : password) {
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

std::vector<std::string> probeArgs() { return {"i"}; }

std::vector<std::string> archiveKindArgs(const std::string& path) {
  // "-x!*" excludes every entry: the archive is opened (its type and properties printed) but
  // nothing is listed, so a huge archive answers as fast as a small one.
  return {"l", "-slt", "-sccUTF-8", "-scsUTF-8", "-p", "-x!*", pathArg(path)};
}

std::vector<std::string> listArgs(const std::string& archive) {
  return {"l", "-slt", kConsoleCharset, kListCharset, kLiteralNames, pathArg(archive)};
}

std::vector<std::string> hashArgs(const std::vector<std::string>& names) {
  return hashArgs(names, {"SHA256"});
}

std::vector<std::string> hashArgs(const std::vector<std::string>& names,
                                  const std::vector<std::string>& algorithms) {
  std::vector<std::string> args = {"h"};
  for (const auto& a : algorithms) args.push_back("-scrc" + a);
  args.insert(args.end(), {kConsoleCharset, kListCharset, kLiteralNames});
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

std::vector<std::string> compressArgs(const CompressReq& req, const std::string& archive,
                                      const std::vector<std::string>& sources) {
  std::vector<std::string> args = {"a", pathArg(archive)};
  // Without a type switch an archiver that can't write the format writes a 7z archive under
  // the chosen name; with it, the archiver refuses with its own message.
  if (std::string type = archiveTypeOf(req.Format); !type.empty()) args.push_back("-t" + type);
  addMethodSwitches(args, req);
  if (!req.Password.empty()) {
    args.push_back("-p");
    // A zip archive without a chosen method would get the legacy ZipCrypto cipher; AES-256 is
    // the one worth the name, and ZipCrypto has to be asked for.
    if (!req.EncMethod.empty())
      args.push_back("-mem=" + req.EncMethod);
    else if (archiveTypeOf(req.Format) == "zip")
      args.push_back("-mem=AES256");
    if (req.EncHeaders) args.push_back("-mhe=on");
  }
  if (!req.Volumes.empty()) args.push_back("-v" + req.Volumes);
  addJobSwitches(args);
  args.insert(args.end(), sources.begin(), sources.end());
  return args;
}

std::vector<std::string> extractArgs(const ExtractReq& req) {
  std::vector<std::string> args = {"x", pathArg(req.Archive), "-o" + req.Dest, conflictSwitch(req)};
  // "-snz" copies the archive's Zone.Identifier stream to what is written (Windows; elsewhere
  // the archiver accepts it and there is no such stream).
  if (req.MarkOfTheWeb) args.push_back("-snz");
  addJobSwitches(args, ItemLines::none);
  return args;
}

std::vector<std::string> testArgs(const std::string& archive) {
  std::vector<std::string> args = {"t", pathArg(archive)};
  addJobSwitches(args);
  return args;
}

std::vector<std::string> trialArgs(const std::string& archive,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> args = {"t", pathArg(archive)};
  addNameSwitches(args);
  return withNames(std::move(args), names);
}

std::vector<std::string> extractArgs(const ExtractReq& req, const std::vector<std::string>& names) {
  std::vector<std::string> args = extractArgs(req);
  if (names.empty()) return args;
  // Chosen in their case: 7z.exe would also write "A.txt" for "a.txt".
  args.push_back("-ssc");
  return withNames(std::move(args), names);
}

std::vector<std::string> extractOneArgs(const std::string& archive, const std::string& into,
                                        const std::string& raw, bool markOfTheWeb) {
  // After "--" the name is taken as it is, even one that begins with "-" or "@".
  std::vector<std::string> args = {"e", pathArg(archive), "-o" + into, "-aoa", "-y"};
  // The copy opened keeps the archive's mark of the web: the opening program then treats it as
  // downloaded.
  if (markOfTheWeb) args.push_back("-snz");
  addNameSwitches(args);
  return withNames(std::move(args), {"--", raw});
}

std::vector<std::string> streamOutArgs(const std::string& archive) {
  return streamSideArgs({"x", "-so", pathArg(archive)});
}

std::vector<std::string> tarListArgs() {
  std::vector<std::string> args = {"l", "-slt", "-si", "-ttar"};
  addNameSwitches(args);
  return args;
}

std::vector<std::string> tarTestArgs() {
  std::vector<std::string> args = {"t", "-si", "-ttar"};
  addJobSwitches(args);
  return args;
}

std::vector<std::string> tarExtractArgs(const std::string& dest, bool overwrite,
                                        const std::vector<std::string>& kept,
                                        const std::vector<std::string>& names) {
  std::vector<std::string> args = {"x", "-si", "-ttar", "-o" + dest, overwrite ? "-aoa" : "-aos"};
  addJobSwitches(args, ItemLines::none);
  // Before the names: after a "--" among them nothing is a switch.
  for (const auto& k : kept) args.push_back("-x!" + k);
  return withNames(std::move(args), names);
}

std::vector<std::string> tarPackArgs(const std::vector<std::string>& sources) {
  // The tar's writer needs an archive name to know its type; with "-so" nothing is written
  // under it.
  std::vector<std::string> args = streamSideArgs({"a", "-ttar", "-so"});
  args.push_back("dummy.tar");
  return withNames(std::move(args), sources);
}

std::vector<std::string> tarCompressArgs(const CompressReq& req, const std::string& inner,
                                         const std::string& written) {
  std::vector<std::string> args = {"a", "-si" + inner, "-t" + archiveTypeOf(req.Format)};
  addMethodSwitches(args, req);
  if (!req.Volumes.empty()) args.push_back("-v" + req.Volumes);
  addJobSwitches(args);
  args.push_back(pathArg(written));
  return args;
}

std::vector<std::string> editKeptSwitches(bool zipAes, bool hiddenNames) {
  std::vector<std::string> args = {"-p"};
  if (zipAes) args.push_back("-mem=AES256");
  if (hiddenNames) args.push_back("-mhe=on");
  return args;
}

std::vector<std::string> deleteStep(const std::vector<std::string>& names) {
  return withNames({"d"}, names);
}
std::vector<std::string> renameStep(const std::vector<std::string>& pairs) {
  return withNames({"rn"}, pairs);
}
std::vector<std::string> addStep(const std::vector<std::string>& names) {
  return withNames({"a"}, names);
}

std::vector<std::string> ownerSwitches(const StoredOwner& owner) {
  if (!owner.ids) return {};
  if (!owner.names) return {"-snoi"};
  return {"-snoi", "-snon"};
}

std::vector<std::string> editArgs(const std::vector<std::string>& step, const std::string& copy,
                                  const std::vector<std::string>& kept) {
  // The command, the copy, the switches, then the names.
  std::vector<std::string> args = {step.front(), pathArg(copy)};
  args.insert(args.end(), kept.begin(), kept.end());
  addJobSwitches(args);
  // Names are matched in their case: 7z.exe would also take "A.txt" for "a.txt".
  if (step.front() == "rn" || step.front() == "d") args.push_back("-ssc");
  args.insert(args.end(), step.begin() + 1, step.end());
  return args;
}

}  // namespace tdr
