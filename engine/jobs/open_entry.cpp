#include "engine/jobs/open_entry.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>

#include "base/confined_path.h"
#include "base/spawn.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/edit_archive.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/tarball.h"
#include "engine/read/archive_kind.h"
#include "engine/read/name_encoding.h"
#include "engine/read/parsers.h"
#include "engine/run/plan.h"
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

// The one regular file below folder (links not followed), or nothing when there are none or
// more.
std::optional<fs::path> onlyFileBelow(const fs::path& folder) {
  std::optional<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    if (found) return std::nullopt;
    found = it->path();
  }
  return found;
}

// The archiver's arguments for one entry, without its folders: only that file is written.
// The copy opened gets the archive's mark of the web when the settings keep it: that is what
// has the opening program treat it as downloaded.
std::vector<std::string> extractOneArgs(const std::string& archive, const fs::path& into,
                                        const std::string& raw, bool markOfTheWeb) {
  std::vector<std::string> args = {"e", pathArg(archive), "-o" + utf8Of(into), "-aoa", "-y"};
  if (markOfTheWeb) args.push_back("-snz");
  // After "--" the name is taken as it is, even one that begins with "-" or "@".
  args.insert(args.end(), {"-sccUTF-8", "-scsUTF-8", "-spd", "--", raw});
  return args;
}

}  // namespace

std::optional<std::string_view> documentKind(std::string_view name) {
  // Scripts, programs, installers, desktop entries and documents that carry macros are left
  // out on purpose: their default application runs them.
  static const std::unordered_map<std::string_view, std::string_view> kKinds = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    auto add = [&m](std::string_view kind, std::initializer_list<std::string_view> exts) {
      for (auto e : exts) m.emplace(e, kind);
    };
    add("text",
        {"txt",  "text", "md",  "markdown", "log", "csv", "tsv", "json", "xml", "ini", "cfg",
         "conf", "yaml", "yml", "toml",     "srt", "ass", "ssa", "lrc",  "nfo", "diz"});
    add("image", {"jpg", "jpeg", "jpe",  "jfif", "png", "gif", "bmp", "webp", "tif", "tiff",
                  "ico", "heic", "heif", "avif", "svg", "psd", "raw", "cr2",  "nef", "dng"});
    add("audio", {"mp3", "wav", "flac", "aac", "m4a", "ogg", "oga", "opus", "wma", "ape", "aif",
                  "aiff", "mid", "midi", "amr"});
    add("video", {"mp4", "m4v", "mkv", "avi", "mov", "wmv", "flv", "webm", "mpg", "mpeg", "ts",
                  "m2ts", "3gp", "rm", "rmvb", "vob", "ogv"});
    add("pdf", {"pdf", "epub", "djvu", "xps", "oxps"});
    add("office", {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "odg", "rtf",
                   "wps", "et", "dps", "pages", "numbers", "key"});
    add("archive", {"zip", "7z",  "rar",  "tar",  "gz",  "tgz", "bz2",  "tbz", "tbz2",
                    "xz",  "txz", "zst",  "tzst", "lz4", "lz",  "lzma", "br",  "cab",
                    "lzh", "lha", "cpio", "arj",  "z",   "wim", "xar",  "iso", "001"});
    return m;
  }();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return std::nullopt;
  const std::string ext = lowered(name.substr(dot + 1));
  if (auto it = kKinds.find(ext); it != kKinds.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> refuseToOpen(std::string_view name, std::string_view firstBytes) {
  const bool program =
      firstBytes.starts_with(
          "\x7F"
          "ELF") ||
      firstBytes.starts_with("#!") || firstBytes.starts_with("MZ") ||
      firstBytes.starts_with("\xCF\xFA\xED\xFE") || firstBytes.starts_with("\xCE\xFA\xED\xFE") ||
      firstBytes.starts_with("\xFE\xED\xFA\xCF") || firstBytes.starts_with("\xFE\xED\xFA\xCE");
  if (program || !documentKind(name)) return "此类文件请先解压再打开: " + std::string(name);
  return std::nullopt;
}

int64_t openSizeCap(const fs::path& base) {
  constexpr int64_t kCap = int64_t{1} << 30;
  std::error_code ec;
  const fs::space_info space = fs::space(base, ec);
  if (ec) return kCap;
  return std::min<int64_t>(kCap, static_cast<int64_t>(space.available / 2));
}

ojson SevenZEngine::TdrOpenEntry(const std::string& archive, const std::string& password,
                                 const std::string& entry, std::stop_token token) {
  if (archive.empty()) return failureResult("请选择归档文件");
  if (entry.empty()) return failureResult("请选择要打开的文件");
  const std::string shownName = afterLastSlash(entry);
  if (password.empty()) {
    if (auto found = findPassword(archive, token); found && !token.stop_requested())
      return TdrOpenEntry(archive, found->password, entry, token);
  }

  // A tarball's members are read through the stream's decompression, as its listing showed
  // them.
  const ArchiveLayers layers = findLayers(*this, token, archive);
  RunOutput listed;
  if (layers.tarball()) {
    RunPlan plan;
    planListing(layers, archive, passwordInput(password), plan);
    listed = runPlan(token, plan, ProgressFn{}, kKeepAllOutput);
  } else {
    listed = run7z(token, listArgs(archive), {}, passwordInput(password));
  }
  if (token.stop_requested()) return failureResult("已取消");
  if (!listed.ok()) {
    Failure f = explainFailure(listed.stderrText, listed.failure, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return o;
  }
  const ojson records = parseListSLT(listed.stdoutText);
  listed = RunOutput{};
  const std::vector<ListedEntry> entries = listedEntries(records);
  // A copy of a file from an archive that can be changed may be edited and put back.
  bool editable = !layers.tarball() && firstVolumeOf(archive) == archive;
  for (const auto& rec : records) {
    if (rec.is_object() && rec.contains("Type") && !rec.contains("Folder")) {
      editable =
          editable && rec["Type"].is_string() && editableType(rec["Type"].get<std::string>());
      break;
    }
  }
  const std::string encoding = chooseEncodingFor(entries, "");
  auto raw = rawNamesOf(entries, {entry}, encoding, token);
  if (!raw) return failureResult(raw.error());
  const std::string& rawPath = raw->front();
  // Otherwise it was matched as a folder, by its own entry or by its members.
  const auto found = std::find_if(entries.begin(), entries.end(), [&rawPath](const ListedEntry& e) {
    return e.raw == rawPath && !e.folder;
  });
  if (found == entries.end()) return failureResult("不能直接打开文件夹: " + entry);
  if (auto refused = refuseToOpen(shownName, {})) return failureResult(*refused);
  // A member's name is no path: only its last part names the copy, and only a part that stays
  // in the copy's folder ("..", "C:" and the like don't).
  if (auto bad = confinedParts(afterLastSlash(rawPath)); !bad)
    return failureResult("不能打开: " + bad.error());
  // What can't be written below a folder under its stored name can't be put back either.
  editable = editable && confinedParts(rawPath).has_value();

  const fs::path base = openFolderBase(settings.runDir);
  removeOwnOpenFolderAtExit(base);
  const int64_t cap = openSizeCap(base);
  if (found->size > cap)
    return failureResult("文件太大（" + fmtBytes(found->size) + "），超过直接打开的上限 " +
                         fmtBytes(cap) + "，请先解压再打开");
  auto own = ownOpenFolder(base);
  if (!own) return failureResult("打开失败: " + own.error());
  // A folder per opening: two archives may hold files of the same name.
  auto into = makePrivateFolder(*own);
  if (!into) return failureResult("打开失败: " + into.error());
  auto dropInto = [&into] {
    std::error_code ec;
    fs::remove_all(*into, ec);
  };
  const auto copyAt = confinedPath(*into, afterLastSlash(rawPath));
  if (!copyAt) {
    dropInto();
    return failureResult("不能打开: " + copyAt.error());
  }
  RunOutput r;
  // The archiver writes the file alone, under the last part of its name; a tarball's tar side
  // writes it under its folders.
  fs::path written = *copyAt;
  if (layers.tarball()) {
    RunPlan plan;
    auto planned = planTarballExtractOne(layers, archive, password, rawPath, utf8Of(*into), plan);
    if (!planned) {
      dropInto();
      return failureResult("打开失败: " + planned.error());
    }
    r = runPlan(token, plan);
    // A name that stays inside the folder is looked for there; one that climbs or is rooted
    // the archiver writes below it by the parts it keeps, the one file in the new folder.
    if (auto inside = confinedPath(*into, rawPath))
      written = *inside;
    else if (auto only = onlyFileBelow(*into))
      written = *only;
  } else {
    r = run7z(
        token,
        extractOneArgs(archive, *into, rawPath, !settings.markOfTheWeb || settings.markOfTheWeb()),
        {}, passwordInput(password));
  }
  if (token.stop_requested()) {
    dropInto();
    return failureResult("已取消");
  }
  if (!r.ok()) {
    dropInto();
    return failureResult("打开失败: " + cleanErr(r.stderrText, r.failure, archive));
  }
  fs::path copy = *copyAt;
  if (written != copy) {
    // Out of its folders, beside where a member of any other archive would be.
    std::error_code ec;
    fs::rename(written, copy, ec);
    if (ec) {
      copy = written;
    } else {
      // The folders it came in are empty now.
      const fs::path top = *into / *written.lexically_relative(*into).begin();
      if (top != copy) fs::remove_all(top, ec);
    }
  }
  std::error_code statEc;
  const fs::file_status st = fs::symlink_status(copy, statEc);
  if (statEc || !fs::exists(st)) {
    // The archive changed since it was listed.
    dropInto();
    return failureResult("归档中没有: " + entry);
  }
  if (!fs::is_regular_file(st)) {
    dropInto();
    return failureResult("此类文件请先解压再打开: " + shownName);
  }
  const auto writtenSize = static_cast<int64_t>(fs::file_size(copy, statEc));
  if (statEc) {
    dropInto();
    return failureResult("打开失败: " + statEc.message());
  }
  if (writtenSize > cap) {
    // The listing said less than the archiver wrote.
    dropInto();
    return failureResult("文件太大（" + fmtBytes(writtenSize) + "），请先解压再打开");
  }
  // Never executable. Read-only when it can't go back: changes can't be mistaken for changes
  // to the archive.
  fs::permissions(copy,
                  editable ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read,
                  fs::perm_options::replace, statEc);
  if (auto refused = refuseToOpen(shownName, firstBytesOf(copy))) {
    dropInto();
    return failureResult(*refused);
  }
  const std::string readable = afterLastSlash(shownPath(*found, encoding));
  if (readable != utf8Of(copy.filename())) {
    if (auto named = confinedPath(*into, readable)) {
      std::error_code ec;
      fs::rename(copy, *named, ec);
      if (!ec) copy = std::move(*named);
    }
  }
  if (auto started = startDetached(openerCommand(utf8Of(copy))); !started) {
    dropInto();
    return failureResult("打开失败: " + started.error());
  }
  if (editable) watchOpened(utf8Of(copy), archive, password, entry);
  ojson o = ojson::object();
  o["code"] = 0;
  o["path"] = utf8Of(copy);
  o["msg"] =
      "已打开: " + shownName + (editable ? "（保存修改后可更新到归档）" : "（修改不会写回归档）");
  return o;
}

}  // namespace tdr
