#include "engine/jobs/open_entry.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/spawn.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/extract_plan.h"
#include "engine/read/name_encoding.h"
#include "engine/read/parsers.h"
#include "engine/run/platform.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string afterLastSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string firstBytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char buf[4] = {};
  in.read(buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(in.gcount()));
}

// The archiver's arguments for one entry, without its folders: only that file is written.
std::vector<std::string> extractOneArgs(const std::string& archive, const fs::path& into,
                                        const std::string& raw) {
  // After "--" the name is taken as it is, even one that begins with "-" or "@".
  return {"e",
          pathArg(archive),
          "-o" + into.string(),
          "-aoa",
          "-y",
          "-sccUTF-8",
          "-scsUTF-8",
          "-spd",
          "--",
          raw};
}

}  // namespace

std::optional<std::string> refuseToOpen(std::string_view name, std::string_view firstBytes) {
  const bool desktopEntry = lowered(name).ends_with(".desktop");
  const bool program = firstBytes.starts_with(
                           "\x7F"
                           "ELF") ||
                       firstBytes.starts_with("#!");
  if (desktopEntry || program) return "出于安全原因不直接打开此类文件: " + std::string(name);
  return std::nullopt;
}

ojson SevenZEngine::TdrOpenEntry(const std::string& archive, const std::string& password,
                                 const std::string& entry) {
  if (archive.empty()) return failureResult("请选择归档文件");
  if (entry.empty()) return failureResult("请选择要打开的文件");
  const std::string shownName = afterLastSlash(entry);
  if (auto refused = refuseToOpen(shownName, {})) return failureResult(*refused);

  RunOutput listed = run7z(std::stop_token{}, listArgs(archive), {}, passwordInput(password));
  if (!listed.ok()) {
    Failure f = explainFailure(listed.err, listed.error, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return o;
  }
  const std::vector<ListedEntry> entries = listedEntries(parseListSLT(listed.out));
  listed = RunOutput{};
  const std::string encoding = chooseNameEncoding(oddPaths(entries), "");
  auto raw = rawNamesOf(entries, {entry}, encoding);
  if (!raw) return failureResult(raw.error());
  const std::string& rawPath = raw->front();
  // Otherwise it was matched as a folder, by its own entry or by its members.
  const bool file = std::any_of(entries.begin(), entries.end(), [&rawPath](const ListedEntry& e) {
    return e.raw == rawPath && !e.folder;
  });
  if (!file) return failureResult("不能直接打开文件夹: " + entry);

  auto own = ownOpenFolder(openFolderBase(settings.runDir));
  if (!own) return failureResult("打开失败: " + own.error());
  // A folder per opening: two archives may hold files of the same name.
  auto into = makePrivateFolder(*own);
  if (!into) return failureResult("打开失败: " + into.error());
  auto dropInto = [&into] {
    std::error_code ec;
    fs::remove_all(*into, ec);
  };
  RunOutput r = run7z(std::stop_token{}, extractOneArgs(archive, *into, rawPath), {},
                      passwordInput(password));
  if (!r.ok()) {
    dropInto();
    return failureResult("打开失败: " + cleanErr(r.err, r.error, archive));
  }
  fs::path copy = *into / afterLastSlash(rawPath);
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0) {
    // The archive changed since it was listed.
    dropInto();
    return failureResult("归档中没有: " + entry);
  }
  if (!S_ISREG(st.st_mode)) {
    dropInto();
    return failureResult("出于安全原因不直接打开此类文件: " + shownName);
  }
  // Read-only and never executable: changes can't be mistaken for changes to the archive.
  ::chmod(copy.c_str(), 0400);
  if (auto refused = refuseToOpen(shownName, firstBytesOf(copy))) {
    dropInto();
    return failureResult(*refused);
  }
  const std::string readable = afterLastSlash(showName(rawPath, encoding).text);
  if (readable != copy.filename().string()) {
    fs::path named = *into / readable;
    std::error_code ec;
    fs::rename(copy, named, ec);
    if (!ec) copy = std::move(named);
  }
  if (auto started = startDetached(openerCommand(copy.string())); !started) {
    dropInto();
    return failureResult("打开失败: " + started.error());
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["path"] = copy.string();
  o["msg"] = "已打开: " + shownName + "（修改不会写回归档）";
  return o;
}

}  // namespace tdr
