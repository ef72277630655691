/*
 * Turns an edit request into a task that lists the archive, plans archiver steps, runs them on a
 * copy and renames the copy over the archive. editArchive refuses what it can before a task
 * exists, takes the archive's claim and starts the task; runEdit then calls lookAt, planChange and
 * runSteps, in that order. Looked carries the listing into the planning, and Planned carries the
 * steps together with what the changed copy must show afterwards. EditState is shared between
 * requests: it holds the last seen stamps, the claims and the files opened from archives. Request
 * paths are names as shown, while the steps need stored names, so the planners translate through
 * rawNamesOf before they address an existing entry.
 */
#include "engine/jobs/edit_archive.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "base/confined_path.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/edit_update.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/jobs.h"
#include "engine/read/archive_kind.h"
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"
#include "engine/run/plan.h"
#include "engine/run/platform.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Used when the stamp differs from the remembered one, and again when it moves during the copy or
// during the archiver's work.
constexpr const char* kChangedOutside = "归档已被其他程序修改，请重新打开";
// A suffix with its own leading comma, for failures that happen while only the copy has been
// touched.
constexpr const char* kUnchanged = "，归档未改动";

// symlink_status doesn't follow links, so a dangling link still counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// "docs/a/b.txt" gives "docs/a"; a path without a slash gives "", which insidePath reads as the
// root.
std::string parentOf(const std::string& inside) {
  const size_t slash = inside.rfind('/');
  return slash == std::string::npos ? std::string() : inside.substr(0, slash);
}

// "docs/a/b.txt" gives "b.txt"; a path without a slash is returned whole.
std::string lastOf(const std::string& inside) {
  const size_t slash = inside.rfind('/');
  return slash == std::string::npos ? inside : inside.substr(slash + 1);
}

// "name.001" and the like: one volume of a set.
bool isVolumeName(const std::string& path) {
  const std::string ext = utf8Of(pathFromUtf8(path).extension());
  // The extension includes its dot, so four characters mean at least three digits: ".001" and
  // ".1234" pass, ".01" and ".7z" don't.
  return ext.size() >= 4 &&
         std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a look at the archive found.
struct Looked {
  // Taken from the listing's own words; it decides whether the archive can be changed and which
  // protection is looked for.
  std::string type;
  std::vector<ListedEntry> entries;
  // The parsed listing is kept whole beside entries, because putting a file back needs the entry's
  // full record (see recordOf).
  ojson records;
  // Chosen once from all entries, so that shownPath and rawNamesOf agree on how a name reads
  // throughout one change.
  std::string encoding;
  // Switches that keep the archive's protection for what is written into it.
  std::vector<std::string> keep;
};

// A missing key and a value that isn't a string both give "", so callers can compare or search
// without checking first.
std::string recordValue(const ojson& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Lists the archive with the request's password and draws everything the planners need from that
// one listing. A type that can't be changed is refused here, before any planning or copying. Only
// a request with a password fills keep.
std::expected<Looked, std::string> lookAt(const SevenZEngine& engine, const EditReq& req,
                                          std::stop_token token) {
  const auto pw = passwordInput(req.Password);
  RunOutput listed = engine.run7z(token, listArgs(req.Archive), {}, pw);
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!listed.ok())
    return std::unexpected("读取归档失败: " +
                           explainFailure(listed.stderrText, listed.failure, req.Archive).text);
  const ojson records = parseListSLT(listed.stdoutText);
  Looked l;
  bool aes = false;
  for (const auto& rec : records) {
    if (!rec.is_object()) continue;
    // The archive's own record has a Type and no Folder field. The first one wins, so a later
    // record of that shape doesn't replace the type.
    if (l.type.empty() && rec.contains("Type") && !rec.contains("Folder"))
      l.type = recordValue(rec, "Type");
    // One AES entry is enough: what is written into a zip is then protected in the same way.
    if (recordValue(rec, "Method").find("AES") != std::string::npos) aes = true;
  }
  if (!editableType(l.type))
    return std::unexpected("此格式（" + (l.type.empty() ? std::string("未知") : l.type) +
                           "）的归档不能修改，只能读取和解压");
  l.entries = listedEntries(records);
  l.records = records;
  l.encoding = chooseEncodingFor(l.entries, "");
  if (pw) {
    bool hidden = false;
    if (l.type == "7z") {
      // Names that can't be listed without the password stay hidden after the change.
      RunOutput bare = engine.run7z(token, listArgs(req.Archive));
      if (token.stop_requested()) return std::unexpected("已取消");
      // When the listing works with the password but fails without it, the names themselves are
      // encrypted, and the changed archive has to hide them too.
      hidden = !bare.ok();
    }
    // The two flags belong to different types: aes counts only for a zip, while hidden can be true
    // only for a 7z.
    l.keep = editKeptSwitches(l.type == "zip" && aes, hidden);
  }
  return l;
}

// Whether a path (as the listing shows it) is an entry or a folder in the archive.
bool holds(const Looked& l, const std::string& path) {
  // The slash keeps "docs" from matching "docs2/a.txt". A folder without an entry of its own is
  // still found through what lies beneath it: "docs" is held when only "docs/a.txt" is listed.
  const std::string below = path + "/";
  return std::any_of(l.entries.begin(), l.entries.end(), [&](const ListedEntry& e) {
    const std::string shown = shownPath(e, l.encoding);
    return shown == path || shown.starts_with(below);
  });
}

// Sources checked against the archive they go into: each must exist, none may be the archive or
// hold it, and no two may take the same name.
std::expected<void, std::string> checkAddSources(const EditReq& req) {
  if (auto ok = checkSources(req.Sources); !ok) return ok;
  std::error_code ec;
  const fs::path archive = fs::weakly_canonical(pathFromUtf8(req.Archive), ec);
  std::vector<std::string> names;
  for (const auto& s : req.Sources) {
    const fs::path source = fs::weakly_canonical(pathFromUtf8(s), ec);
    // Compares the files rather than their spelling, so the archive is recognised under another
    // path to it as well.
    if (fs::equivalent(source, archive, ec)) return std::unexpected("不能把归档自身添加到归档中");
    const auto rel = archive.lexically_relative(source);
    // With the archive at /w/out/a.zip, the source /w/out gives "a.zip" and is refused, while
    // /w/docs gives "../out/a.zip", whose first element shows that the archive lies elsewhere. An
    // empty result means that no relative path exists between the two.
    if (!rel.empty() && *rel.begin() != ".." && fs::is_directory(source, ec))
      return std::unexpected("不能添加包含归档自身的文件夹: " + s);
    std::string name = lastElement(s);
    if (std::find(names.begin(), names.end(), name) != names.end())
      return std::unexpected("不能同时添加两个同名的项: " + name);
    names.push_back(std::move(name));
  }
  return {};
}

// The staging folder laid out as the target path inside the archive: the archiver stores what
// it is given by its path from the first element on.
std::expected<fs::path, std::string> stageRoot(RunPlan& plan) {
  auto folder = plan.privateFolder();
  if (!folder) return std::unexpected(folder.error());
  fs::path stage = *folder / "stage";
  std::error_code ec;
  fs::create_directories(stage, ec);
  if (ec) return std::unexpected("无法准备临时文件夹: " + ec.message());
  return stage;
}

// The copy is made before the archiver runs, so each of these messages can say that the archive
// wasn't changed.
std::string copyFailure(const std::error_code& ec) {
  if (ec == std::errc::no_space_on_device) return std::string("磁盘空间不足") + kUnchanged;
  if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system)
    return std::string("归档所在的文件夹不能写入") + kUnchanged;
  return "无法复制归档: " + ec.message() + kUnchanged;
}

struct Planned {
  // Run in this order, each on the copy as the step before it left it.
  std::vector<EditStep> steps;
  // The success text is worded while planning, but reaches the page only after the copy has taken
  // the archive's place.
  std::string done;
  // A change made by renames: what the copy must hold once the steps ran.
  std::optional<ExactPlan> exact;
  // A name the changed copy must list: the archiver says nothing when a rename matched none.
  std::string listed;
};

// The listing's record of the file entry raw.
const ojson& recordOf(const Looked& l, const std::string& raw) {
  // Static because the function returns a reference. A match refers into l.records instead, so l
  // must outlive the result.
  static const ojson kNone = ojson::object();
  for (const auto& rec : l.records)
    if (rec.is_object() && !rec.contains("Type") && recordValue(rec, "Path") == raw &&
        recordValue(rec, "Folder") != "+")
      return rec;
  return kNone;
}

// The path of a new item inside the archive (a folder given by the page, a name) below the
// staging folder, and the staging folder's item that the archiver is given for it.
struct StagedAt {
  fs::path path, top;
};
// For "docs/a/new", path is stage/docs/a/new and top is stage/docs. Given top, the archiver stores
// the item from "docs" on, which puts it in the right folder.
std::expected<StagedAt, std::string> stagedFor(const fs::path& stage, const std::string& inside) {
  auto parts = confinedParts(inside);
  if (!parts) return std::unexpected(parts.error());
  auto path = confinedPath(stage, inside);
  if (!path) return std::unexpected(path.error());
  return StagedAt{*path, stage / pathFromUtf8(parts->front())};
}

// The stored name of the folder the page chose, when the archiver can't store new items below
// it by their paths on disk ("./docs"); nothing for a plain one. A folder whose shown name
// isn't its stored one (a legacy code page's) takes them under the shown name, as it always
// did.
std::expected<std::optional<std::string>, std::string> oddFolder(const Looked& l,
                                                                 const std::string& folder,
                                                                 std::stop_token token) {
  auto raw = rawNamesOf(l.entries, {folder}, l.encoding, token);
  if (!raw) return std::unexpected(raw.error());
  // Only a folder whose stored name equals its shown one, and which storedAsPath turns down, is
  // returned. The result has two layers: an error when the lookup fails, and an empty optional for
  // a folder that the staging layout can serve.
  if (raw->front() != folder || storedAsPath(folder)) return std::nullopt;
  return raw->front();
}

std::expected<Planned, std::string> planDelete(const EditReq& req, const Looked& l, RunPlan& plan,
                                               std::stop_token token) {
  Planned p;
  auto raw = rawNamesOf(l.entries, req.Entries, l.encoding, token);
  if (!raw) return std::unexpected(raw.error());
  // One name that isn't stored as a plain path sends the whole selection through planRemove; the
  // two ways are never mixed within one deletion.
  if (std::all_of(raw->begin(), raw->end(), storedAsPath)) {
    auto names = entryArguments(plan, *raw);
    if (!names) return std::unexpected(names.error());
    p.steps.push_back(deleteStep(*names));
  } else {
    // Through a rename: the copy is read back, so that a name missed leaves the archive as it was.
    auto exact = planRemove(*raw, l.entries, plan);
    if (!exact) return std::unexpected(exact.error());
    // The steps are copied out before exact is moved from. Swapping these two lines would leave no
    // steps to run.
    p.steps = exact->steps;
    p.exact = std::move(*exact);
  }
  // True when each entry is selected or lies beneath a selected folder. The slash matters here
  // too: deleting "a" doesn't cover "ab.txt". It affects only the wording of the result.
  const bool all = std::all_of(l.entries.begin(), l.entries.end(), [&](const ListedEntry& e) {
    return std::any_of(raw->begin(), raw->end(), [&](const std::string& r) {
      return e.raw == r || e.raw.starts_with(r + "/");
    });
  });
  p.done = "已删除 " + std::to_string(req.Entries.size()) + " 项" + (all ? "，归档现已为空" : "");
  return p;
}

// Renaming a folder means renaming each entry beneath it, so the stored paths of the whole listing
// go to renamePairs, which picks out the ones concerned.
std::expected<Planned, std::string> planRename(const EditReq& req, const Looked& l, RunPlan& plan,
                                               std::stop_token token) {
  Planned p;
  const std::string& from = req.Entries.front();
  if (lastOf(from) == req.Name) return std::unexpected("名称没有改变");
  // Asked with shown names, as the request has them. It also refuses a name that exists only as a
  // folder above other entries, which would otherwise merge the two folders.
  if (holds(l, insidePath(parentOf(from), req.Name)))
    return std::unexpected("已存在同名的项: " + req.Name);
  auto raw = rawNamesOf(l.entries, {from}, l.encoding, token);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::string> paths;
  for (const auto& e : l.entries) paths.push_back(e.raw);
  std::vector<std::string> pairs = renamePairs(paths, raw->front(), req.Name);
  if (pairs.empty()) return std::unexpected("归档中没有: " + from);
  auto args = renameArguments(plan, pairs);
  if (!args) return std::unexpected(args.error());
  p.steps.push_back(renameStep(*args));
  p.done = "已重命名为: " + req.Name;
  // The new name of the first entry renamed, which runSteps looks for in the copy. For a folder
  // without an entry of its own this is a child: "docs" to "papers" with only "docs/a.txt" listed
  // gives "papers/a.txt". The index is valid because an empty result was refused above.
  p.listed = pairs[1];
  return p;
}

// An empty folder is built on disk and added from there. In a plain folder the staging layout
// gives it its path; below an oddly stored one planAddBelow works out the steps, and the callback
// only has to create the folder where it is told.
std::expected<Planned, std::string> planMkdir(const EditReq& req, const Looked& l, RunPlan& plan,
                                              std::stop_token token) {
  Planned p;
  if (!req.Folder.empty() && !holds(l, req.Folder))
    return std::unexpected("归档中没有文件夹: " + req.Folder);
  const std::string inside = insidePath(req.Folder, req.Name);
  if (holds(l, inside)) return std::unexpected("已存在同名的项: " + req.Name);
  // Checked before the staging folder exists: a refused name writes nothing.
  if (auto parts = confinedParts(inside); !parts)
    return std::unexpected("不能新建文件夹: " + parts.error());
  // The root has no stored name to look up, so it takes the plain way directly.
  auto odd = req.Folder.empty() ? std::optional<std::string>() : oddFolder(l, req.Folder, token);
  if (!odd) return std::unexpected(odd.error());
  p.done = "已新建文件夹: " + req.Name;
  auto stage = stageRoot(plan);
  if (!stage) return std::unexpected(stage.error());
  // The outer layer was checked above; this tests the inner one, whether the folder has an odd
  // stored name.
  if (*odd) {
    auto exact = planAddBelow(**odd, l.entries, *stage, plan,
                              [&req](const fs::path& into) -> std::expected<void, std::string> {
                                auto made = confinedPath(into, req.Name);
                                std::error_code ec;
                                if (made) fs::create_directory(*made, ec);
                                if (!made)
                                  return std::unexpected("不能新建文件夹: " + made.error());
                                if (ec) return std::unexpected("无法准备新文件夹: " + ec.message());
                                return {};
                              });
    if (!exact) return std::unexpected(exact.error());
    p.steps = exact->steps;
    p.exact = std::move(*exact);
    return p;
  }
  auto at = stagedFor(*stage, inside);
  if (!at) return std::unexpected("不能新建文件夹: " + at.error());
  std::error_code ec;
  // Creates the parents as well, since the path inside the archive is rebuilt from its first
  // element.
  fs::create_directories(at->path, ec);
  if (ec) return std::unexpected("无法准备新文件夹: " + ec.message());
  // "--" ends the switches, so what follows is read as a name. The top item is given rather than
  // the new folder, because the stored path starts at the item that is named.
  p.steps.push_back(addStep({"--", utf8Of(at->top)}));
  return p;
}

// Each source staged under its own name in the folder into.
std::expected<void, std::string> stageSources(const EditReq& req, const fs::path& into) {
  for (const auto& s : req.Sources) {
    auto at = confinedPath(into, lastElement(s));
    if (!at) return std::unexpected("不能添加到此文件夹: " + at.error());
    if (auto ec = stageSource(pathFromUtf8(s), *at))
      return std::unexpected("无法准备待添加的文件: " + s + ": " + ec.message());
  }
  return {};
}

// Takes one of three ways: into the root the sources are named where they lie on disk, into a
// plain folder they are staged under its path, and into an oddly stored one planAddBelow makes the
// steps. Unlike mkdir and rename, it doesn't refuse a name that the archive already holds.
std::expected<Planned, std::string> planAdd(const EditReq& req, const Looked& l, RunPlan& plan,
                                            std::stop_token token) {
  Planned p;
  if (auto ok = checkAddSources(req); !ok) return std::unexpected(ok.error());
  if (!req.Folder.empty() && !holds(l, req.Folder))
    return std::unexpected("归档中没有文件夹: " + req.Folder);
  p.done = "已添加 " + std::to_string(req.Sources.size()) + " 项到 " +
           (req.Folder.empty() ? std::string("根目录") : req.Folder);
  // A source's own last element is already its path in the root, so nothing needs staging.
  if (req.Folder.empty()) {
    auto names = plan.nameArguments(req.Sources);
    if (!names) return std::unexpected(names.error());
    p.steps.push_back(addStep(*names));
    return p;
  }
  // Every resulting path is checked before the staging folder is made, so one refused name stops
  // the whole request before anything is staged.
  for (const auto& s : req.Sources)
    if (auto parts = confinedParts(insidePath(req.Folder, lastElement(s))); !parts)
      return std::unexpected("不能添加到此文件夹: " + parts.error());
  auto odd = oddFolder(l, req.Folder, token);
  if (!odd) return std::unexpected(odd.error());
  auto stage = stageRoot(plan);
  if (!stage) return std::unexpected(stage.error());
  if (*odd) {
    auto exact = planAddBelow(**odd, l.entries, *stage, plan,
                              [&req](const fs::path& into) { return stageSources(req, into); });
    if (!exact) return std::unexpected(exact.error());
    p.steps = exact->steps;
    p.exact = std::move(*exact);
    return p;
  }
  // Each source stands in the staging folder under its own name, inside the folder's path.
  auto at = stagedFor(*stage, req.Folder);
  if (!at) return std::unexpected("不能添加到此文件夹: " + at.error());
  std::error_code ec;
  // Adding /x/n.txt to "docs/a" stages it at stage/docs/a/n.txt and hands stage/docs to the
  // archiver, which stores docs/a/n.txt.
  fs::create_directories(at->path, ec);
  if (ec) return std::unexpected("无法准备临时文件夹: " + ec.message());
  if (auto staged = stageSources(req, at->path); !staged) return std::unexpected(staged.error());
  p.steps.push_back(addStep({"--", utf8Of(at->top)}));
  return p;
}

// update: the edited file replaces its entry, under the entry's exact name.
std::expected<Planned, std::string> planPutBack(const EditReq& req, const Looked& l, RunPlan& plan,
                                                std::stop_token token) {
  auto raw = rawNamesOf(l.entries, req.Entries, l.encoding, token);
  if (!raw) return std::unexpected(raw.error());
  const std::string& entry = raw->front();
  // The entry must be listed as a file: a folder of that name, or one known only through its
  // children, can't be replaced by the edited file.
  const bool file = std::any_of(l.entries.begin(), l.entries.end(),
                                [&](const ListedEntry& e) { return e.raw == entry && !e.folder; });
  if (!file) return std::unexpected("归档中没有: " + req.Entries.front());
  // Checked before the staging folder exists: a refused name writes nothing.
  if (auto parts = confinedParts(entry); !parts)
    return std::unexpected("不能更新到归档: " + parts.error());
  auto stage = stageRoot(plan);
  if (!stage) return std::unexpected(stage.error());
  // Gets the entry's own record and the whole listing, and returns steps together with the state
  // to verify, so an update is always read back by runSteps.
  auto update =
      planUpdate(pathFromUtf8(req.File), entry, recordOf(l, entry), l.entries, *stage, plan);
  if (!update) return std::unexpected(update.error());
  Planned p;
  p.steps = update->steps;
  p.exact = std::move(*update);
  p.done = "已更新到归档: " + lastOf(req.Entries.front());
  return p;
}

// Update has no test of its own: whatever isn't named above is treated as putting a file back. A
// new EditAction needs a branch here and in refuseEdit, whose last branch works the same way.
std::expected<Planned, std::string> planChange(const EditReq& req, const Looked& l, RunPlan& plan,
                                               std::stop_token token) {
  if (req.Action == EditAction::Delete) return planDelete(req, l, plan, token);
  if (req.Action == EditAction::Rename) return planRename(req, l, plan, token);
  if (req.Action == EditAction::Mkdir) return planMkdir(req, l, plan, token);
  if (req.Action == EditAction::Add) return planAdd(req, l, plan, token);
  return planPutBack(req, l, plan, token);
}

// Runs the steps one after the other on the copy; a change made by renames then has its copy
// read back, so that a name the archiver could not address leaves the archive as it was.
std::expected<void, std::string> runSteps(const SevenZEngine& engine, const EditReq& req,
                                          const Looked& l, const Planned& planned,
                                          const fs::path& copy, RunPlan& plan, ZipTask& task,
                                          std::stop_token token) {
  for (const auto& step : planned.steps) {
    // Replaces the process list for each step while the plan's other contents stay, since the
    // steps may refer to files prepared through it. The archiver is pointed at the copy, never at
    // the archive.
    plan.processes = {{editArgs(step, utf8Of(copy), l.keep), passwordInput(req.Password), {}}};
    RunOutput r = engine.runPlan(token, plan, followRun(task, SizeSegment::Kind::NewData));
    if (token.stop_requested()) return std::unexpected("已取消");
    if (!r.ok()) {
      // Failures are worded for req.Archive, the path the user knows, not for the temporary copy.
      std::string why = failureText(r.stderrText, r.failure, req.Archive);
      if (why.find("space") != std::string::npos || why.find("空间") != std::string::npos)
        why = "磁盘空间不足";
      return std::unexpected("修改失败: " + why + kUnchanged);
    }
    // Only a direct deletion is judged by its output: the archiver can succeed without matching a
    // name. A deletion made by renames is checked through exact below.
    if (req.Action == EditAction::Delete && step.front() == "d" &&
        saysNoMemberMatched(r.stdoutText, 'd'))
      return std::unexpected(std::string(kNoMemberMatched) + kUnchanged);
  }
  if (!planned.listed.empty()) {
    RunOutput relisted =
        engine.run7z(token, listArgs(utf8Of(copy)), {}, passwordInput(req.Password));
    if (token.stop_requested()) return std::unexpected("已取消");
    // The comparison uses stored names, as planned.listed came from the rename's arguments and not
    // from a shown path.
    const std::vector<ListedEntry> now = listedEntries(parseListSLT(relisted.stdoutText));
    if (std::none_of(now.begin(), now.end(),
                     [&](const ListedEntry& e) { return e.raw == planned.listed; }))
      return std::unexpected(std::string(kNoMemberMatched) + kUnchanged);
  }
  if (!planned.exact) return {};
  RunOutput listed = engine.run7z(token, listArgs(utf8Of(copy)), {}, passwordInput(req.Password));
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!listed.ok())
    return std::unexpected(
        "修改失败: " + failureText(listed.stderrText, listed.failure, req.Archive) + kUnchanged);
  // Compares the entries from before the change with those now in the copy against the plan, so a
  // step that ran without error but missed its entry is still caught.
  auto ok = checkExact(*planned.exact, l.entries, listedEntries(parseListSLT(listed.stdoutText)));
  if (!ok) return std::unexpected(ok.error() + kUnchanged);
  return {};
}

// Returns the success text, or the reason for the failure. Until the rename near the end the
// archive is only read, so a stop or an error before it leaves the archive as it was.
std::expected<std::string, std::string> runEdit(const SevenZEngine& engine, EditState& edits,
                                                const EditReq& req, FileStamp before, ZipTask& task,
                                                std::stop_token token) {
  task.setDetail("读取归档...");
  auto looked = lookAt(engine, req, token);
  if (!looked) return std::unexpected(looked.error());
  RunPlan plan;
  auto planned = planChange(req, *looked, plan, token);
  if (!planned) return std::unexpected(planned.error());
  // Last look at the stop request before the whole archive is copied, which can take long for a
  // large one.
  if (token.stop_requested()) return std::unexpected("已取消");

  // The copy sits beside the archive, so that putting it in place is a rename.
  const fs::path archive = pathFromUtf8(req.Archive);
  auto temp = temporaryTarget(archive);
  if (!temp) return std::unexpected(temp.error());
  plan.addTemporary(*temp);
  fs::path own = *temp;
  // 7-Zip writes an updated archive under its name plus ".tmp" before replacing it, and an
  // interrupted run can leave that file behind, so it is registered with the plan too.
  own += ".tmp";
  plan.addTemporary(own);
  task.setDetail("复制归档...");
  std::error_code ec;
  fs::copy_file(archive, *temp, ec);
  if (ec) return std::unexpected(copyFailure(ec));
  // Compared after copying: a write during the copy could have left it with parts of two states,
  // and the planned steps belong to the listing made before.
  if (stampOf(archive) != before) return std::unexpected(kChangedOutside);

  task.setDetail("修改中...");
  if (auto ran = runSteps(engine, req, *looked, *planned, *temp, plan, task, token); !ran)
    return std::unexpected(ran.error());
  // Another program may have written the archive while the archiver worked on the copy.
  if (stampOf(archive) != before) return std::unexpected(kChangedOutside);
  // The renamed file is a new one with its own permissions, so it first takes over those of the
  // archive it replaces. The result isn't tested, and the rename below sets ec anew.
  fs::permissions(*temp, fs::status(archive, ec).permissions(), ec);
  fs::rename(*temp, archive, ec);
  // Windows refuses to replace a file another program holds open (a viewer, an editor).
  if (ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy)
    return std::unexpected(std::string("无法替换归档（可能正被其他程序使用），请关闭后再试") +
                           kUnchanged);
  if (ec) return std::unexpected("无法替换归档: " + ec.message() + kUnchanged);
  // Records the stamp of the file just put in place; otherwise the next edit would take this
  // program's own change for one made outside.
  if (auto now = stampOf(archive)) edits.noteSeen(req.Archive, *now);
  engine.noteArchiveUsed(req.Archive);
  return planned->done;
}

// Checks the request's shape per action, then looks for signs of a volume set. It runs before the
// claim is taken, so a refusal has nothing to release.
std::optional<std::string> refuseEdit(const EditReq& req) {
  if (req.Archive.empty()) return "请选择归档文件";
  const EditAction a = req.Action;
  if (a == EditAction::Add) {
    if (req.Sources.empty()) return "请选择要添加的文件";
  } else if (a == EditAction::Delete) {
    if (req.Entries.empty()) return "请选择要删除的项";
  } else if (a == EditAction::Rename) {
    if (req.Entries.size() != 1) return "请选择一个要重命名的项";
    if (auto bad = refuseEntryName(req.Name)) return bad;
  } else if (a == EditAction::Mkdir) {
    if (auto bad = refuseEntryName(req.Name)) return bad;
  } else if (req.Entries.size() != 1 || req.File.empty()) {
    return "请选择要更新的文件";
  }
  // Any one of three signs is enough: a first volume present beside this name, a first volume
  // other than the given path, or a name that itself ends in a volume number.
  if (present(volumePath(pathFromUtf8(req.Archive), 1)) ||
      firstVolumeOf(req.Archive) != req.Archive || isVolumeName(req.Archive))
    return "分卷归档不能修改（7-Zip 不能更新分卷归档）";
  return std::nullopt;
}

// Lets the archive go when the change ends, also when its body never ran.
struct Claim {
  Claim(EditState& e, std::string a) : edits(e), archive(std::move(a)) {}
  ~Claim() { release(); }
  // May be called more than once, by the task's body and by the destructor. The exchange lets only
  // the first call through; a second release could free the claim that a following change has
  // taken meanwhile.
  void release() {
    if (held.exchange(false)) edits.release(archive);
  }
  // A reference, so the EditState must outlive each holder of the claim, the task's body included.
  EditState& edits;
  std::string archive;
  std::atomic<bool> held{true};
};

}  // namespace

std::optional<std::string> refuseEntryName(std::string_view name) {
  if (name.empty()) return "请输入名称";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return "名称不能包含“/”或“\\”";
  if (name == "." || name == "..") return "名称不能是“.”或“..”";
  if (name.front() == ' ' || name.back() == ' ') return "名称的开头和结尾不能是空格";
  // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative; without c >= 0
  // they would count as control characters and names in Chinese would be refused.
  if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; }))
    return "名称不能包含控制字符";
  return std::nullopt;
}

// The match is exact and case-sensitive, and an empty type, when the listing named none, is
// refused.
bool editableType(std::string_view type) { return type == "7z" || type == "zip" || type == "tar"; }

// Renaming "a/b" to "x" among "a/b", "a/b/c.txt" and "a/bc" gives "a/b", "a/x", "a/b/c.txt",
// "a/x/c.txt". "a/bc" stays out because it doesn't start with "a/b/". Pairs follow the order of
// paths.
std::vector<std::string> renamePairs(const std::vector<std::string>& paths, const std::string& from,
                                     const std::string& to) {
  std::string target = insidePath(parentOf(from), to);
  std::vector<std::string> pairs;
  const std::string below = from + "/";
  for (const auto& p : paths) {
    if (p == from) {
      pairs.insert(pairs.end(), {p, target});
    } else if (p.starts_with(below)) {
      // substr keeps the slash: cutting "a/b" from "a/b/c.txt" leaves "/c.txt", which is appended
      // to the target.
      pairs.insert(pairs.end(), {p, target + p.substr(from.size())});
    }
  }
  return pairs;
}

std::string insidePath(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Without a stamp the remembered one stays, so a failed reading doesn't erase what later edits are
// compared with.
void SevenZEngine::noteListed(const std::string& archive, std::optional<FileStamp> stamp) {
  if (stamp) edits_->noteSeen(archive, *stamp);
}

// Answers at once with a failure or with a task's id; the change itself reports through the task.
// The stamp taken here is the reference for the whole change, and runEdit compares against it
// twice.
ojson SevenZEngine::editArchive(const EditReq& req) {
  if (auto refused = refuseEdit(req)) return failureResult(*refused);
  const auto before = stampOf(pathFromUtf8(req.Archive));
  if (!before) return failureResult("找不到归档: " + req.Archive);
  std::error_code ec;
  // Has to be asked explicitly: on POSIX systems a rename needs write permission on the folder
  // only, so it would replace a read-only archive without complaint.
  if ((fs::status(pathFromUtf8(req.Archive), ec).permissions() & fs::perms::owner_write) ==
      fs::perms::none)
    return failureResult("归档是只读文件，不能修改");
  // An archive without a remembered stamp passes, as there is nothing to compare with.
  if (auto seen = edits_->seen(req.Archive); seen && *seen != *before)
    return failureResult(kChangedOutside);
  if (!edits_->claim(req.Archive)) return failureResult("此归档正在修改，请等这次修改完成后再试");
  // Held through a shared pointer so that copies of the task's body share one claim, which is
  // released at the latest when the last of them goes.
  auto claim = std::make_shared<Claim>(*edits_, req.Archive);
  const std::string title = "修改: " + lastElement(req.Archive);
  // req and the stamp are captured by value because the body may outlive this call; this is
  // captured as a pointer, so the engine must still exist while the task runs.
  std::string id = tasks.newTask(
      "edit", title, [this, req, before = *before, claim](ZipTask& task, std::stop_token token) {
        task.setOutput(req.Archive);
        auto text = runEdit(*this, *edits_, req, before, task, token);
        // The next change may start as soon as this one's result is out.
        claim->release();
        if (token.stop_requested())
          task.fail("已取消");
        else if (!text)
          task.fail(text.error());
        else {
          task.setDetail("完成");
          task.done(*text);
        }
      });
  ojson o = ojson::object();
  o["code"] = 0;
  o["task_id"] = std::move(id);
  return o;
}

ojson SevenZEngine::TdrEditedFiles() {
  ojson files = ojson::array();
  for (const auto& f : edits_->changed()) {
    ojson o = ojson::object();
    o["path"] = f.path;
    o["archive"] = f.archive;
    o["entry"] = f.entry;
    // Only the last element, for display; "docs/a.txt" gives "a.txt", while entry keeps the full
    // path.
    o["name"] = lastOf(f.entry);
    o["removed"] = f.removed;
    files.push_back(std::move(o));
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["files"] = std::move(files);
  return o;
}

// Only the two known answers are accepted. "update" turns the watched file into an ordinary edit
// request, so it passes the same checks and the same claim as any other change.
ojson SevenZEngine::TdrAnswerEdit(const std::string& path, const std::string& answer) {
  if (answer != "update" && answer != "ignore") return failureResult("未知的回答: " + answer);
  auto req = edits_->answer(path, answer == "update");
  // Nothing to run is still a success; the reply then has no task_id, which tells the page that no
  // task was started.
  if (!req) {
    ojson o = ojson::object();
    o["code"] = 0;
    return o;
  }
  return TdrEditArchive(*req);
}

void SevenZEngine::watchOpened(const std::string& copy, const std::string& archive,
                               const std::string& password, const std::string& entry) {
  edits_->watch(copy, archive, password, entry);
}

}  // namespace tdr
