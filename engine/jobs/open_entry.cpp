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
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/read/text.h"
#include "engine/run/plan.h"
#include "engine/run/platform.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters alone, whatever the locale, so the bytes of a UTF-8 character pass through
// untouched.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// "docs/a.txt" gives "a.txt"; a name without a slash comes back whole, and one ending in a slash
// gives an empty string.
std::string afterLastSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Up to four bytes, enough for the longest signature refuseToOpen compares. A shorter file gives
// just the bytes it has, and one that can't be read gives an empty string.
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

}  // namespace

// Goes by the last extension, in any ASCII case: "b.tar.GZ" is looked up as "gz" and gives
// "archive". The returned view points at a string literal, so it outlives the call.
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
  // No dot, or a dot at the very end, means no extension and so no kind: in "name." the dot is at
  // 4 and 4 + 1 reaches the size of 5.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return std::nullopt;
  const std::string ext = lowered(name.substr(dot + 1));
  if (auto it = kKinds.find(ext); it != kKinds.end()) return it->second;
  return std::nullopt;
}

// Called twice for one opening: with no bytes, where the name alone decides, and later with the
// bytes of the extracted copy.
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

// With 600 MiB available the cap is 300 MiB; with 10 GiB it stays at 1 GiB, as it does when the
// space can't be read. Halving before the cast keeps the unsigned count within int64_t.
int64_t openSizeCap(const fs::path& base) {
  constexpr int64_t kCap = int64_t{1} << 30;
  std::error_code ec;
  const fs::space_info space = fs::space(base, ec);
  if (ec) return kCap;
  return std::min<int64_t>(kCap, static_cast<int64_t>(space.available / 2));
}

namespace {

// The private folder of one opening: removed with everything in it on every way out, unless the
// opening succeeded and its copy is in use.
class ScopedFolder {
 public:
  explicit ScopedFolder(fs::path path) : path_(std::move(path)) {}
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  ~ScopedFolder() {
    if (kept_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// The entry to open as the listing shows it.
struct OpenTarget {
  ArchiveLayers layers;
  ListedEntry entry;
  std::string encoding;
  // A copy of a file from an archive that can be changed may be edited and put back.
  bool editable = false;
};

// Whether the archive, as its leading record names its type, can be changed at all.
bool editableArchive(const ArchiveLayers& layers, const std::string& archive,
                     const ojson& records) {
  if (layers.tarball() || firstVolumeOf(archive) != archive) return false;
  for (const auto& rec : records) {
    if (rec.is_object() && rec.contains("Type") && !rec.contains("Folder"))
      return rec["Type"].is_string() && editableType(rec["Type"].get<std::string>());
  }
  return true;
}

// The archive's listing (a tarball's through its stream's decompression), or the failure the
// page is given.
std::expected<ojson, ojson> listForOpening(const SevenZEngine& engine, const ArchiveLayers& layers,
                                           const std::string& archive, const std::string& password,
                                           std::stop_token token) {
  RunOutput listed;
  if (layers.tarball()) {
    RunPlan plan;
    planListing(layers, archive, passwordInput(password), plan);
    listed = engine.runPlan(token, plan, ProgressFn{}, kKeepAllOutput);
  } else {
    listed = engine.run7z(token, listArgs(archive), {}, passwordInput(password));
  }
  if (token.stop_requested()) return std::unexpected(failureResult("已取消"));
  if (!listed.ok()) {
    Failure f = explainFailure(listed.stderrText, listed.failure, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return std::unexpected(std::move(o));
  }
  return parseListSLT(listed.stdoutText);
}

// The file entry names, found in the archive's listing; a folder, a name that isn't a
// document's, or one that would leave its folder is refused.
std::expected<OpenTarget, ojson> findForOpening(const SevenZEngine& engine,
                                                const std::string& archive,
                                                const std::string& password,
                                                const std::string& entry, std::stop_token token) {
  OpenTarget t;
  t.layers = findLayers(engine, token, archive);
  auto records = listForOpening(engine, t.layers, archive, password, token);
  if (!records) return std::unexpected(std::move(records.error()));
  const std::vector<ListedEntry> entries = listedEntries(*records);
  t.editable = editableArchive(t.layers, archive, *records);
  t.encoding = chooseEncodingFor(entries, "");
  auto raw = rawNamesOf(entries, {entry}, t.encoding, token);
  if (!raw) return std::unexpected(failureResult(raw.error()));
  const std::string& rawPath = raw->front();
  // Otherwise it was matched as a folder, by its own entry or by its members.
  const auto found = std::find_if(entries.begin(), entries.end(), [&rawPath](const ListedEntry& e) {
    return e.raw == rawPath && !e.folder;
  });
  if (found == entries.end()) return std::unexpected(failureResult("不能直接打开文件夹: " + entry));
  if (auto refused = refuseToOpen(afterLastSlash(entry), {}))
    return std::unexpected(failureResult(*refused));
  // A member's name is no path: only its last part names the copy, and only a part that stays
  // in the copy's folder ("..", "C:" and the like don't).
  if (auto bad = confinedParts(afterLastSlash(rawPath)); !bad)
    return std::unexpected(failureResult("不能打开: " + bad.error()));
  // What can't be written below a folder under its stored name can't be put back either.
  t.editable = t.editable && confinedParts(rawPath).has_value();
  t.entry = *found;
  return t;
}

// Has the archiver write the entry into the folder into; the copy's path there, out of the
// folders a tarball's tar side writes it in.
std::expected<fs::path, std::string> writeCopy(const SevenZEngine& engine, const OpenTarget& t,
                                               const std::string& archive,
                                               const std::string& password, const fs::path& into,
                                               std::stop_token token) {
  const std::string& rawPath = t.entry.raw;
  const auto copyAt = confinedPath(into, afterLastSlash(rawPath));
  if (!copyAt) return std::unexpected("不能打开: " + copyAt.error());
  RunOutput r;
  // The archiver writes the file alone, under the last part of its name; a tarball's tar side
  // writes it under its folders.
  fs::path written = *copyAt;
  if (t.layers.tarball()) {
    RunPlan plan;
    auto planned = planTarballExtractOne(t.layers, archive, password, rawPath, utf8Of(into), plan);
    if (!planned) return std::unexpected("打开失败: " + planned.error());
    r = engine.runPlan(token, plan);
    // A name that stays inside the folder is looked for there; one that climbs or is rooted
    // the archiver writes below it by the parts it keeps, the one file in the new folder.
    if (auto inside = confinedPath(into, rawPath))
      written = *inside;
    else if (auto only = onlyFileBelow(into))
      written = *only;
  } else {
    r = engine.run7z(token, extractOneArgs(archive, utf8Of(into), rawPath, engine.markOfTheWeb()),
                     {}, passwordInput(password));
  }
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!r.ok()) return std::unexpected("打开失败: " + failureText(r.stderrText, r.failure, archive));
  fs::path copy = *copyAt;
  if (written == copy) return copy;
  // Out of its folders, beside where a member of any other archive would be.
  std::error_code ec;
  fs::rename(written, copy, ec);
  if (ec) return written;
  // The folders it came in are empty now.
  const fs::path top = into / *written.lexically_relative(into).begin();
  if (top != copy) fs::remove_all(top, ec);
  return copy;
}

// The copy made fit to open: a regular file no larger than cap, never executable, read-only
// unless it can go back, not a program by its first bytes, under its name as the listing shows
// it. Its path then.
std::expected<fs::path, std::string> readyCopy(fs::path copy, const OpenTarget& t,
                                               const std::string& entry, const fs::path& into,
                                               int64_t cap) {
  const std::string shownName = afterLastSlash(entry);
  std::error_code statEc;
  const fs::file_status st = fs::symlink_status(copy, statEc);
  // The archive changed since it was listed.
  if (statEc || !fs::exists(st)) return std::unexpected("归档中没有: " + entry);
  if (!fs::is_regular_file(st)) return std::unexpected("此类文件请先解压再打开: " + shownName);
  const auto writtenSize = static_cast<int64_t>(fs::file_size(copy, statEc));
  if (statEc) return std::unexpected("打开失败: " + statEc.message());
  // The listing said less than the archiver wrote.
  if (writtenSize > cap)
    return std::unexpected("文件太大（" + fmtBytes(writtenSize) + "），请先解压再打开");
  // Never executable. Read-only when it can't go back: changes can't be mistaken for changes
  // to the archive.
  fs::permissions(
      copy, t.editable ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read,
      fs::perm_options::replace, statEc);
  if (auto refused = refuseToOpen(shownName, firstBytesOf(copy))) return std::unexpected(*refused);
  const std::string readable = afterLastSlash(shownPath(t.entry, t.encoding));
  if (readable != utf8Of(copy.filename())) {
    if (auto named = confinedPath(into, readable)) {
      std::error_code ec;
      fs::rename(copy, *named, ec);
      if (!ec) copy = std::move(*named);
    }
  }
  return copy;
}

}  // namespace

ojson SevenZEngine::TdrOpenEntry(const std::string& archive, const std::string& password,
                                 const std::string& entry, std::stop_token token) {
  if (archive.empty()) return failureResult("请选择归档文件");
  if (entry.empty()) return failureResult("请选择要打开的文件");
  if (password.empty()) {
    if (auto found = findPassword(archive, token); found && !token.stop_requested())
      return TdrOpenEntry(archive, found->password, entry, token);
  }
  auto target = findForOpening(*this, archive, password, entry, token);
  if (!target) return std::move(target.error());

  const fs::path base = openFolderBase(settings.runDir);
  removeOwnOpenFolderAtExit(base);
  const int64_t cap = openSizeCap(base);
  if (target->entry.size > cap)
    return failureResult("文件太大（" + fmtBytes(target->entry.size) + "），超过直接打开的上限 " +
                         fmtBytes(cap) + "，请先解压再打开");
  auto own = ownOpenFolder(base);
  if (!own) return failureResult("打开失败: " + own.error());
  // A folder per opening: two archives may hold files of the same name.
  auto made = makePrivateFolder(*own);
  if (!made) return failureResult("打开失败: " + made.error());
  ScopedFolder into(*made);
  auto written = writeCopy(*this, *target, archive, password, into.path(), token);
  if (!written) return failureResult(written.error());
  auto copy = readyCopy(*written, *target, entry, into.path(), cap);
  if (!copy) return failureResult(copy.error());
  if (auto started = startDetached(openerCommand(utf8Of(*copy))); !started)
    return failureResult("打开失败: " + started.error());
  into.keep();
  if (target->editable) watchOpened(utf8Of(*copy), archive, password, entry);
  const std::string shownName = afterLastSlash(entry);
  ojson o = ojson::object();
  o["code"] = 0;
  o["path"] = utf8Of(*copy);
  o["msg"] = "已打开: " + shownName +
             (target->editable ? "（保存修改后可更新到归档）" : "（修改不会写回归档）");
  return o;
}

}  // namespace tdr
