#include "engine/jobs/extract_plan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/confined_path.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/extract_beside.h"
#include "engine/jobs/extract_guard.h"
#include "engine/read/archive_kind.h"
#include "engine/read/failure_text.h"
#include "engine/read/list_stream.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/read/name_encoding_weigh.h"
#include "engine/read/path_separator.h"
#include "engine/read/text.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// The first `parts` components of a path.
std::string leadingComponents(const std::string& path, size_t parts) {
  size_t end = 0;
  for (size_t k = 0; k < parts; ++k) {
    end = path.find('/', k == 0 ? 0 : end + 1);
    if (end == std::string::npos) return path;
  }
  return path.substr(0, end);
}

constexpr const char* kNoRenameBelowBase =
    "按当前文件夹解压选中项时无法使用“自动重命名”，请选择“覆盖”或“跳过”";

bool isAutomatic(const std::string& requested) { return requested.empty() || requested == "auto"; }

OnConflict conflictOf(const ExtractReq& req) {
  if (req.Conflict == Conflict::Rename) return OnConflict::KeepBoth;
  if (req.Conflict == Conflict::Overwrite) return OnConflict::Overwrite;
  if (req.Conflict == Conflict::Skip) return OnConflict::Skip;
  return req.Overwrite ? OnConflict::Overwrite : OnConflict::Skip;
}

}  // namespace

std::vector<std::string> oddPaths(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> odd;
  for (const auto& e : entries) {
    if (!isUtf8(e.raw)) odd.push_back(e.raw);
  }
  return odd;
}

std::string chooseEncodingFor(const std::vector<ListedEntry>& entries,
                              const std::string& requested) {
  std::vector<std::string> unflagged;
  for (const auto& e : entries) {
    if (e.legacy) unflagged.push_back(e.raw);
  }
  if (!unflagged.empty()) return chooseZipNameEncoding(unflagged, requested);
  return chooseNameEncoding(oddPaths(entries), requested);
}

std::string shownPath(const ListedEntry& entry, const std::string& encoding) {
  return (entry.legacy ? showLegacyName(entry.raw, encoding) : showName(entry.raw, encoding)).text;
}

std::expected<std::vector<std::string>, std::string> rawNamesOf(
    const std::vector<ListedEntry>& entries, const std::vector<std::string>& chosen,
    const std::string& encoding, std::stop_token token) {
  // Every path and every folder above it, as shown and as bytes, to the archiver's name for
  // it: one pass over the entries, then one look-up per choice.
  std::unordered_map<std::string, std::string> byName, byFolder;
  std::vector<std::string> shown;
  shown.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((i & 0xFFF) == 0 && token.stop_requested()) return std::unexpected("已取消");
    shown.push_back(shownPath(entries[i], encoding));
    byName.emplace(entries[i].raw, entries[i].raw);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if ((i & 0xFFF) == 0 && token.stop_requested()) return std::unexpected("已取消");
    // A shown name never hides an entry whose bytes are the chosen text.
    byName.emplace(shown[i], entries[i].raw);
    // A folder without an entry of its own: its first member names it. Shown and raw paths
    // have their "/" in the same places, but for those the archiver made of a "\\" that the
    // shown path has back.
    const std::string& raw = entries[i].raw;
    const std::string restored = restoreBackslashes(raw, encoding);
    for (const std::string* p : {static_cast<const std::string*>(&shown[i]), &raw}) {
      const std::string& sameSlashes = p == &raw ? raw : restored;
      size_t parts = 1;
      for (size_t at = p->find('/'); at != std::string::npos; at = p->find('/', at + 1), ++parts)
        byFolder.try_emplace(p->substr(0, at),
                             raw.substr(0, leadingComponents(sameSlashes, parts).size()));
    }
  }

  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (const auto& c : chosen) {
    if (token.stop_requested()) return std::unexpected("已取消");
    std::string raw;
    if (auto it = byName.find(c); it != byName.end())
      raw = it->second;
    else if (auto f = byFolder.find(c); !c.empty() && f != byFolder.end())
      raw = f->second;
    if (raw.empty()) return std::unexpected("归档中没有: " + c);
    if (taken.insert(raw).second) names.push_back(std::move(raw));
  }
  return names;
}

std::expected<std::string, std::string> baseFolderOf(const std::vector<ListedEntry>& entries,
                                                     const ExtractReq& req,
                                                     const std::string& encoding,
                                                     std::stop_token token) {
  std::string base = req.Base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::string();
  for (const auto& c : req.Entries) {
    if (c != base && !c.starts_with(base + "/"))
      return std::unexpected("所选项不在文件夹“" + base + "”中: " + c);
  }
  auto raw = rawNamesOf(entries, {base}, encoding, token);
  if (!raw) return std::unexpected(raw.error());
  std::string found = raw->front();
  while (!found.empty() && found.back() == '/') found.pop_back();
  // The moves start at this path inside the staging folder: it must stay inside it.
  for (size_t at = 0; at <= found.size();) {
    const size_t end = std::min(found.find('/', at), found.size());
    const std::string_view part = std::string_view(found).substr(at, end - at);
    if (part.empty() || part == "." || part == "..")
      return std::unexpected("无法按此文件夹解压: " + base);
    at = end + 1;
  }
  for (const auto& e : entries) {
    if (e.raw == found && !e.folder) return std::unexpected("不是文件夹: " + base);
  }
  return found;
}

void stageBelowBase(ExtractJob& job, const std::string& rawBase) {
  job.stagedBase = rawBase;
  // The names flagged UTF-8 are looked up by their path from where the moves start.
  std::unordered_set<std::string> inside;
  const std::string prefix = rawBase + "/";
  for (const auto& p : job.names.utf8Paths) {
    if (p.starts_with(prefix)) inside.insert(p.substr(prefix.size()));
  }
  job.names.utf8Paths = std::move(inside);
}

std::expected<void, std::string> stageExtraction(ExtractJob& job, ExtractReq& run, RunPlan& plan) {
  std::error_code ec;
  const fs::path dest = fs::absolute(pathFromUtf8(job.req.Dest), ec).lexically_normal();
  for (fs::path up = dest; !ec && !up.empty() && up != up.root_path(); up = up.parent_path()) {
    std::error_code missing;
    if (fs::exists(fs::symlink_status(up, missing))) break;
    job.madeFolders.push_back(up);
  }
  auto staging = makeStagingFolder(pathFromUtf8(job.req.Dest));
  if (!staging) return std::unexpected(staging.error());
  job.staging = *staging;
  plan.addTemporaryFolder(*staging);
  job.conflict = conflictOf(job.req);
  job.startedAt = fs::last_write_time(*staging, ec);
  // Without its time nothing unchecked counts as whole.
  if (ec) job.startedAt = fs::file_time_type::min();
  run.Dest = utf8Of(*staging);
  // The staging folder starts empty: the archiver meets a name already there only where two
  // members land on one path ("./x" and "x"), which the user's rule decides as it would in
  // place; the choice for the user's files is made as they move into place.
  return {};
}

namespace {

// The names that stay as bytes when nothing is converted, among those extracted.
size_t rawNameCount(const std::vector<ListedEntry>& entries,
                    const std::vector<std::string>& names) {
  const std::unordered_set<std::string> chosen(names.begin(), names.end());
  size_t n = 0;
  for (const auto& e : entries) {
    if (isUtf8(e.raw)) continue;
    bool picked = names.empty() || chosen.contains(e.raw);
    for (size_t at = e.raw.find('/'); !picked && at != std::string::npos;
         at = e.raw.find('/', at + 1))
      picked = chosen.contains(e.raw.substr(0, at));
    if (picked) ++n;
  }
  return n;
}

// The raw paths of a zip's entries flagged UTF-8 and the folders above them: their names stay.
std::unordered_set<std::string> utf8PathsOf(const std::vector<ListedEntry>& entries) {
  std::unordered_set<std::string> paths;
  for (const auto& e : entries) {
    if (e.legacy || isAscii(e.raw)) continue;
    std::string p = e.raw;
    while (!p.empty() && p.back() == '/') p.pop_back();
    while (!p.empty() && paths.insert(p).second) {
      const size_t slash = p.rfind('/');
      if (slash == std::string::npos) break;
      p.resize(slash);
    }
  }
  return paths;
}

}  // namespace

std::optional<std::string> passwordTrialEntry(const ojson& records,
                                              const std::vector<std::string>& chosen, int64_t cap) {
  if (!records.is_array()) return std::nullopt;
  const auto isChosen = [&chosen](std::string_view path) {
    if (chosen.empty()) return true;
    return std::any_of(chosen.begin(), chosen.end(), [path](const std::string& c) {
      return path == c || (path.size() > c.size() && path.starts_with(c) && path[c.size()] == '/');
    });
  };
  std::string type;
  for (size_t i = 0; i < records.size() && i < 3; ++i) {
    if (records[i].is_object() && records[i].contains("Type"))
      type = recordField(records[i], "Type");
  }
  std::unordered_set<std::string> blocks;
  std::optional<std::string> best, first;
  int64_t bestSize = 0, firstSize = 0;
  for (const auto& r : records) {
    if (!r.is_object() || !r.contains("Path") || r.contains("Type")) continue;
    if (recordField(r, "Folder") == "+") continue;
    const std::string block = recordField(r, "Block");
    const bool startsBlock = block.empty() || blocks.insert(block).second;
    if (recordField(r, "Encrypted") != "+" || !isChosen(recordField(r, "Path"))) continue;
    const auto size = parseInt64(recordField(r, "Size"));
    if (!size || *size <= 0) continue;
    if (!first) {
      first = recordField(r, "Path");
      firstSize = *size;
    }
    if (startsBlock && (!best || *size < bestSize)) {
      best = recordField(r, "Path");
      bestSize = *size;
    }
  }
  if (!best) {
    best = first;
    bestSize = firstSize;
  }
  // RAR empties a file of the same name whatever the size; elsewhere the trial stays short.
  if (best && bestSize > cap && type != "Rar" && type != "Rar5") return std::nullopt;
  return best;
}

std::expected<std::vector<std::string>, std::string> entryArguments(
    RunPlan& plan, const std::vector<std::string>& names) {
  std::vector<std::string> listed, literal;
  for (const auto& n : names) (fitsListFile(n) ? listed : literal).push_back(n);
  std::vector<std::string> args;
  if (!listed.empty()) {
    auto files = plan.nameArguments(listed);
    if (!files) return std::unexpected(files.error());
    args = std::move(*files);
  }
  if (!literal.empty()) {
    // A "./" prefix would be part of the name inside an archive; after "--" nothing is a switch
    // or a list file.
    args.push_back("--");
    args.insert(args.end(), literal.begin(), literal.end());
  }
  return args;
}

std::expected<ListingDecision, std::string> decideFromListing(
    const SevenZEngine& engine, ExtractJob& job, std::string_view listedText,
    const std::optional<std::string>& password, std::stop_token token) {
  const ExtractReq& req = job.req;
  ListedText read = listedEntriesOf(listedText);
  ListingDecision made;
  made.entries = std::move(read.entries);
  // Only the password's trial reads the records as a whole.
  const std::optional<std::string> trial =
      password ? passwordTrialEntry(parseListSLT(listedText), req.Entries) : std::nullopt;
  if (token.stop_requested()) return std::unexpected("已取消");
  // A program without an archive after it would give its sections as files.
  for (const auto& type : read.archiveTypes)
    if (isProgramType(type)) return std::unexpected(std::string(kProgramWithoutArchive));
  if (trial) {
    RunPlan tried;
    auto named = entryArguments(tried, {*trial});
    if (!named) return std::unexpected(named.error());
    tried.processes.push_back({trialArgs(req.Archive, *named), password});
    RunOutput r = engine.runPlan(token, tried);
    if (token.stop_requested()) return std::unexpected("已取消");
    // Any other failure is the extraction's own to tell.
    if (!r.ok() &&
        explainFailure(r.stderrText, r.failure, req.Archive).kind == FailureKind::WrongPassword)
      return std::unexpected(failureText(r.stderrText, r.failure, req.Archive));
  }
  const std::vector<ListedEntry>& entries = made.entries;
  job.encoding = chooseEncodingFor(entries, req.NameEncoding);
  job.names.encoding = job.encoding;
  job.names.wholeArchive =
      std::any_of(entries.begin(), entries.end(), [](const ListedEntry& e) { return e.legacy; });
  if (job.names.wholeArchive) job.names.utf8Paths = utf8PathsOf(entries);

  if (!req.Entries.empty()) {
    auto raw = rawNamesOf(entries, req.Entries, job.encoding, token);
    if (!raw) return std::unexpected(raw.error());
    made.names = std::move(*raw);
  }

  auto base = baseFolderOf(entries, req, job.encoding, token);
  if (!base) return std::unexpected(base.error());
  if (!base->empty()) stageBelowBase(job, *base);
  if (auto held = holdBack(job, entries, made.names, password.has_value(), token); !held)
    return std::unexpected(held.error());

  const bool someToRead = job.names.wholeArchive || !oddPaths(entries).empty();
  made.convert = someToRead && job.encoding != "UTF-8" && job.encoding != "raw";
  // The move out of the staging folder cuts names below a base folder, and there it knows only
  // overwrite and skip.
  if ((made.convert || !job.stagedBase.empty()) && req.Conflict == Conflict::Rename)
    return std::unexpected(
        made.convert ? "此归档的文件名需要转换编码，无法使用“自动重命名”，请选择“覆盖”或“跳过”"
                     : kNoRenameBelowBase);
  return made;
}

void keepDecision(ExtractJob& job, ListingDecision& made) {
  // Names that stay as they are and links that need no rewriting: folders move in whole.
  job.names.asTheyAre =
      !made.convert && std::none_of(made.entries.begin(), made.entries.end(),
                                    [](const ListedEntry& e) { return e.absoluteLink; });
  if (!made.convert) job.rawNames = rawNameCount(made.entries, made.names);
  job.entries = std::move(made.entries);
}

std::expected<std::vector<std::string>, std::string> extractRunArgs(
    const ExtractJob& job, const std::vector<std::string>& names, RunPlan& plan) {
  ExtractReq run = job.req;
  run.Dest = utf8Of(job.staging);
  std::vector<std::string> named;
  if (!names.empty()) {
    auto made = entryArguments(plan, names);
    if (!made) return std::unexpected(made.error());
    named = std::move(*made);
  }
  return extractArgs(run, named);
}

std::expected<void, std::string> planExtract(const SevenZEngine& engine, ExtractJob& job,
                                             RunPlan& plan, std::stop_token token) {
  const ExtractReq& req = job.req;
  const auto password = passwordInput(req.Password);
  if (runsBesideListing(req, password)) return planExtractBesideListing(engine, job, plan);
  RunOutput listed = engine.run7z(token, listArgs(req.Archive), {}, password);
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!listed.ok()) {
    // Nothing depends on the names: the archiver's own run says what is wrong, as it always did.
    if (req.Entries.empty() && isAutomatic(req.NameEncoding)) {
      ExtractReq run = req;
      if (auto staged = stageExtraction(job, run, plan); !staged)
        return std::unexpected(staged.error());
      job.linksUnknown = true;
      plan.processes.push_back({extractArgs(run), password});
      return {};
    }
    return std::unexpected(failureText(listed.stderrText, listed.failure, req.Archive));
  }
  auto made = decideFromListing(engine, job, listed.stdoutText, password, token);
  listed = RunOutput{};
  if (!made) return std::unexpected(made.error());
  ExtractReq run = req;
  if (auto staged = stageExtraction(job, run, plan); !staged)
    return std::unexpected(staged.error());
  auto args = extractRunArgs(job, made->names, plan);
  if (!args) return std::unexpected(args.error());
  plan.processes.push_back({std::move(*args), password});
  keepDecision(job, *made);
  return {};
}

namespace {

// Where the moves into the destination start: the staging folder, or the base folder inside
// it; none when the base folder's name can't be a path below it.
std::optional<fs::path> stagedRoot(const ExtractJob& job) {
  if (job.stagedBase.empty()) return job.staging;
  auto inside = confinedPath(job.staging, job.stagedBase);
  if (!inside) return std::nullopt;
  return *inside;
}

// Removes the staging folder and its record once the moves are done (what stayed behind goes
// before the task ends, not when the plan does).
void dropStaging(const ExtractJob& job) {
  std::error_code ec;
  fs::remove_all(job.staging, ec);
  forgetStagingFolder(job.staging);
}

// What the moves did where names were already taken; nothing when none was.
std::string conflictCounts(const MoveReport& report) {
  if (report.skipped == 0 && report.replaced == 0 && report.keptBoth == 0) return {};
  std::string text = "（写入 " + std::to_string(report.files) + " 个文件";
  if (report.replaced > 0) text += "，其中 " + std::to_string(report.replaced) + " 个覆盖了原文件";
  if (report.keptBoth > 0)
    text += "，其中 " + std::to_string(report.keptBoth) + " 个与原文件重名，已改名保存";
  if (report.skipped > 0)
    text += "；跳过 " + std::to_string(report.skipped) + " 个已存在的项，原文件保留";
  return text + "）";
}

std::string resultText(const ExtractJob& job, const MoveReport& report) {
  // Everything met a name already there and was skipped: the job wrote nothing, and says so.
  if (report.files == 0 && report.skipped > 0)
    return "未写入任何文件: " + job.req.Dest + " 中已有同名的 " + std::to_string(report.skipped) +
           " 项，均已跳过，原文件保留";
  std::string text = "解压完成: " + job.req.Dest + conflictCounts(report);
  if (report.undecodable > 0)
    text += "（" + std::to_string(report.undecodable) + " 个文件名无法识别，保留原始字节）";
  if (report.renamed > 0)
    text += "（" + std::to_string(report.renamed) + " 个文件名转换后重名，已加序号）";
  return text;
}

}  // namespace

void abandonExtraction(ExtractJob& job) {
  if (!job.staging.empty()) dropStaging(job);
  // Removing a folder that holds something fails, which ends the climb.
  for (const auto& made : job.madeFolders)
    if (std::error_code full; !fs::remove(made, full)) break;
}

std::expected<std::string, std::string> finishExtract(ExtractJob& job, const MoveLimits& limits) {
  MoveReport report;
  if (!job.staging.empty()) {
    if (job.linksUnknown && !job.names.wholeArchive)
      job.names.asTheyAre = !holdsAbsoluteLink(job.staging);
    const auto root = stagedRoot(job);
    if (!root) {
      dropStaging(job);
      return std::unexpected("无法按此文件夹解压: " + job.req.Base);
    }
    std::error_code gone;
    // Chosen entries that hold nothing (an empty folder below a base one) leave nothing.
    auto moved =
        !job.stagedBase.empty() && !fs::exists(*root, gone)
            ? std::expected<MoveReport, std::string>(MoveReport{})
            : moveIntoPlace(*root, pathFromUtf8(job.req.Dest), job.names, job.conflict, limits);
    dropStaging(job);
    if (!moved) return std::unexpected(moved.error());
    report = *moved;
  }
  // Names moved as they are weren't read on the way: the listing counted those kept as bytes.
  if (job.staging.empty() || job.names.asTheyAre) report.undecodable = job.rawNames;
  std::string text = resultText(job, report);
  // Every file was already in place when the cancel came: the task says so rather than
  // claiming nothing happened.
  if (limits.token.stop_requested()) text += "（取消请求到达时已全部放入解压目录）";
  return text;
}

std::string finishFailedExtract(ExtractJob& job, const std::string& failure,
                                std::string_view archiverWords, bool cancelled) {
  if (job.staging.empty()) return failure;
  std::vector<std::string> named = namedInErrors(archiverWords);
  for (auto& n : writtenFromWrongPassword(archiverWords)) named.push_back(std::move(n));
  // Damaged data that no file's own checksum covers (a tar's, whose stream failed its check) may
  // have decoded into any file: none of them is provably whole then.
  const bool unchecked = std::none_of(job.entries.begin(), job.entries.end(),
                                      [](const ListedEntry& e) { return e.crc.has_value(); });
  // A tar read through a pipe with nothing listed to check sizes against: when the stream broke
  // off (its decoder was killed), the file the tar side was at is finished and dated like a
  // whole one, so after such a failure none counts as whole.
  const bool cutStream = job.streamed && job.entries.empty() && !cancelled &&
                         failure.find("killed by signal") != std::string::npos;
  const bool damaged = cutStream || explainFailure(archiverWords, {}).kind == FailureKind::Damaged;
  const KeptFiles kept =
      keepWholeFiles(job.staging, job.entries, named,
                     unchecked && damaged ? fs::file_time_type::min() : job.startedAt);
  const auto root = stagedRoot(job);
  std::error_code gone;
  std::string text = failure;
  if (root && kept.whole > 0 && fs::exists(*root, gone)) {
    // Renames only, so the moves go on after a cancel: what is whole isn't lost.
    auto moved =
        moveIntoPlace(*root, pathFromUtf8(job.req.Dest), job.names, job.conflict, MoveLimits{});
    if (!moved) text += "；" + moved.error();
  }
  dropStaging(job);
  // Removing a folder that holds something fails, which ends the climb.
  for (const auto& made : job.madeFolders)
    if (std::error_code full; !fs::remove(made, full)) break;
  if (cancelled) return failure;
  if (kept.whole > 0) text += "；已解压 " + std::to_string(kept.whole) + " 个完整的文件";
  if (kept.removed > 0)
    text += (kept.whole > 0 ? "，" : "；") + std::to_string(kept.removed) +
            " 个未能完整解压的文件已删除";
  return text;
}

}  // namespace tdr
