// The background jobs: compress, extract and test, each a task whose body makes a plan and runs
// it.
#include "engine/jobs/jobs.h"

#include <algorithm>
#include <random>
#include <system_error>

#include "base/confined_path.h"
#include "base/files.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/extract_beside.h"
#include "engine/jobs/extract_guard.h"
#include "engine/jobs/extract_place.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/job_run.h"
#include "engine/jobs/stream_tools.h"
#include "engine/jobs/tarball.h"
#include "engine/jobs/target_locks.h"
#include "engine/jobs/trash.h"
#include "engine/read/archive_kind.h"
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

RunWatch followRun(ZipTask& task, SizeSegment::Kind counted) {
  RunWatch w;
  w.progress = [&task](int percent, std::string_view segment) {
    task.setProgress(percent);
    // A job that prints no line per item names the one it is at here.
    if (auto item = matchProgressItem(segment)) task.setDetail(std::string(item->name));
  };
  // The reader is the only writer of the detail while the archiver runs.
  w.item = [&task](const ItemSegment& item) { task.setDetail(std::string(item.name)); };
  // Only the first size counts: an update prints the old archive's size before the new data,
  // and an archive inside an archive prints its own after the outer one's. An update that keeps
  // old data counts it in its percentages in a way it doesn't announce, so it gets no total:
  // no numbers rather than wrong ones.
  w.size = [&task, counted, seen = false](const SizeSegment& size) mutable {
    if (seen) return;
    if (size.kind == SizeSegment::Kind::KeptData && counted == SizeSegment::Kind::NewData) {
      seen = true;
      return;
    }
    if (size.kind != counted) return;
    seen = true;
    task.setTotalBytes(size.bytes);
  };
  w.pause = &task.pauseControl();
  return w;
}

namespace {

constexpr const char* kWaitingForTarget = "等待中：另一个解压任务正在写入同一目标文件夹";

constexpr const char* kNoRenameHere = "此归档无法使用“自动重命名”，请选择“覆盖”或“跳过”";

// The password found for a job's archive given none, the trial's progress and its outcome
// shown as the task's detail.
std::optional<std::string> passwordTriedFor(const SevenZEngine& engine, const std::string& archive,
                                            ZipTask& task, std::stop_token token,
                                            std::string& foundText) {
  auto found = engine.findPassword(archive, token, [&task](size_t done, size_t total) {
    task.setDetail("正在尝试密码本 " + std::to_string(done) + "/" + std::to_string(total));
  });
  if (!found) {
    task.setDetail("");
    return std::nullopt;
  }
  task.setDetail(found->text);
  foundText = "；" + found->text;
  return found->password;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::expected<fs::path, std::string> temporaryTarget(const fs::path& target) {
  static constexpr size_t kNameMax = 200;
  std::string name = utf8Of(target.filename());
  if (name.size() > kNameMax) {
    std::string ext = utf8Of(target.extension());
    name = ext.size() <= 32 ? ext : std::string();
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char hex[17];
    const uint64_t r = (static_cast<uint64_t>(random()) << 32) ^ random();
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    fs::path candidate =
        target.parent_path() / pathFromUtf8(".tdr-" + std::string(hex, 12) + "-" + name);
    if (!present(candidate) && !present(volumePath(candidate, 1))) return candidate;
  }
  return std::unexpected("无法为 " + utf8Of(target) + " 取得临时文件名");
}

namespace {

// The archiver's closing counts of a test: "Folders: M" and "Files: N", where it leaves out
// both when the archive holds just one file and no folder.
std::string testPassedText(std::string_view out, const std::string& archive) {
  auto count = [&](std::string_view key) -> std::optional<long long> {
    size_t at = out.rfind(key);
    if (at == std::string_view::npos || (at > 0 && out[at - 1] != '\n')) return std::nullopt;
    long long n = 0;
    size_t i = at + key.size();
    while (i < out.size() && out[i] == ' ') ++i;
    const size_t first = i;
    while (i < out.size() && out[i] >= '0' && out[i] <= '9' && n < (1LL << 50))
      n = n * 10 + (out[i++] - '0');
    if (i == first) return std::nullopt;
    return n;
  };
  auto files = count("Files:");
  auto folders = count("Folders:");
  if (!files && !folders) {
    // Without either line only an archive of one file has passed.
    if (out.find("\nSize:") == std::string_view::npos) return "测试通过: " + archive;
    files = 1;
  }
  return "测试通过：" + std::to_string(files.value_or(0)) + " 个文件，" +
         std::to_string(folders.value_or(0)) + " 个文件夹";
}

bool isAdd(const CompressReq& req) { return req.Update == UpdateMode::Add; }

// A volume size as the archiver takes it: a whole number above zero, then an optional unit
// (b, k, m or g). Anything else would reach the archiver as a switch it rejects.
bool volumeSizeFits(std::string_view v) {
  if (!v.empty() && std::string_view("bkmgBKMG").find(v.back()) != std::string_view::npos)
    v.remove_suffix(1);
  if (v.empty() || v.size() > 12 || v.front() == '0') return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The checks that need no more than a look at the target, answered before a task exists.
std::optional<std::string> refuseCompress(const CompressReq& req) {
  if (req.Archive.empty() || req.Sources.empty()) return "请选择归档路径与待压缩文件";
  // The archiver would read the archive while it writes its copy, and nest the old one in it.
  if (const auto archive = fileIdentity(pathFromUtf8(req.Archive)))
    for (const auto& s : req.Sources)
      if (fileIdentity(pathFromUtf8(s)) == archive) return "不能把归档自身添加到归档中";
  // Only 7z and zip hold encrypted data; the archiver would write any other format without
  // a word about the password.
  if (!req.Password.empty() && !req.Format.empty() && req.Format != "7z" && req.Format != "zip")
    return (archiveTypeOf(req.Format).empty() ? req.Format : archiveTypeOf(req.Format)) +
           " 格式不支持加密，请改用 7z 或 zip，或不设密码";
  if (!req.Password.empty() && archiveTypeOf(req.Format) == "zip") {
    if (!req.EncMethod.empty() && req.EncMethod != "AES256" && req.EncMethod != "ZipCrypto")
      return "zip 格式只支持 AES-256 与 ZipCrypto 加密";
    if (!zipPasswordFits(req.Password))
      return "zip 密码只能包含英文字母、数字、空格和英文标点（不能有中文等其他文字），"
             "需要这类密码请改用 7z 格式";
  }
  if (!req.Volumes.empty() && !volumeSizeFits(req.Volumes))
    return "分卷大小无效: " + req.Volumes + "（请填写大于 0 的整数，单位 KB、MB 或 GB）";
  if (req.DeleteSources) {
    // The archive would go to the trash with the folder it was written into.
    std::error_code ec;
    const fs::path target = fs::absolute(fs::path(req.Archive), ec).lexically_normal();
    for (const auto& s : req.Sources) {
      const fs::path source = fs::absolute(fs::path(s), ec).lexically_normal();
      auto rel = target.lexically_relative(source);
      if (!rel.empty() && *rel.begin() != "..")
        return "归档位于要删除的源文件夹中，无法在压缩后删除源文件: " + s;
    }
  }
  if (!isAdd(req)) return std::nullopt;
  if (present(volumePath(pathFromUtf8(req.Archive), 1)))
    return "无法向分卷归档添加文件（7-Zip 不能更新分卷归档），请选择“替换原归档”";
  if (!req.Volumes.empty() && present(pathFromUtf8(req.Archive)))
    return "无法以分卷方式添加到已有归档，请选择“替换原归档”";
  return std::nullopt;
}

// program: the stream's own program that writes req.Format (stream_tools.h); empty: the
// archiver writes it.
std::expected<void, std::string> makeCompressPlan(const CompressReq& req,
                                                  const std::string& program, RunPlan& plan,
                                                  ZipTask& task) {
  const fs::path target = pathFromUtf8(req.Archive);
  std::error_code ec;
  if (fs::is_directory(fs::status(target, ec)))
    return std::unexpected("目标是一个文件夹: " + req.Archive);
  if (auto ok = checkSources(req.Sources); !ok) return std::unexpected(ok.error());
  auto sources = plan.nameArguments(req.Sources);
  if (!sources) return std::unexpected(sources.error());

  const bool volumes = !req.Volumes.empty();
  // The archiver would take the new tar for the stream's one item and replace the old one.
  if ((compressesThroughTar(req) || !program.empty()) && isAdd(req) && present(target))
    return std::unexpected("无法向已有的压缩流归档（如 .tar.gz）添加文件，请选择“替换原归档”");
  std::string written;
  if (isAdd(req) && present(target)) {
    // The archiver's own update: it writes "<name>.tmp" and puts it in place itself; one that
    // this run made goes when the run fails or is cancelled.
    written = req.Archive;
    fs::path own = target;
    own += ".tmp";
    if (!present(own)) plan.addTemporary(own);
  } else {
    auto temp = temporaryTarget(target);
    if (!temp) return std::unexpected(temp.error());
    written = utf8Of(*temp);
    plan.addTemporary(*temp, volumes);
    plan.renames.push_back({*temp, target, volumes, !isAdd(req)});
  }
  if (!program.empty())
    return planStreamCompress(*streamFormatOf(req.Format), program, req, written, *sources, plan,
                              task);
  if (compressesThroughTar(req))
    planTarballCompress(req, written, *sources, plan);
  else
    plan.processes.push_back({compressArgs(req, written, *sources), passwordInput(req.Password)});
  return {};
}

// A folder made for one extraction. When the job ends any other way than well (failed,
// cancelled, refused after its plan began), the folder goes if nothing was written into it: an
// empty folder only, so nothing is ever lost. Held by the job's body, which lets it go when it
// ends.
struct ClaimedFolder {
  fs::path path;
  bool keep = false;
  ClaimedFolder() = default;
  ClaimedFolder(const ClaimedFolder&) = delete;
  ClaimedFolder& operator=(const ClaimedFolder&) = delete;
  ~ClaimedFolder() {
    if (path.empty() || keep) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// The folder for an extraction "into a folder named after the archive" beside req.Dest:
// the archive's top items decide (extract_place.h). The chosen entries, when there are, are
// what lands; otherwise the whole archive is listed (a tarball as its tar's contents).
std::expected<fs::path, std::string> placeExtraction(SevenZEngine& engine, const ExtractReq& req,
                                                     std::stop_token token) {
  std::vector<std::string> paths;
  if (!req.Entries.empty()) {
    // Chosen inside a folder, they land by their paths below it.
    const std::string below = req.Base.empty() ? std::string() : req.Base + "/";
    for (const auto& e : req.Entries) {
      std::string_view p = e;
      if (!below.empty() && p.starts_with(below)) p.remove_prefix(below.size());
      paths.emplace_back(p);
    }
  } else {
    const JsonText text = engine.TdrListArchive(req.Archive, req.Password, token);
    const ojson listing = ojson::parse(text.text, nullptr, /*allow_exceptions=*/false);
    if (token.stop_requested()) return std::unexpected("已取消");
    if (!listing.is_object()) return std::unexpected("读取归档失败");
    if (listing.value("code", -1) != 0)
      return std::unexpected(listing.value("msg", "读取归档失败"));
    if (const auto entries = listing.find("entries"); entries != listing.end())
      for (const auto& e : *entries)
        if (e.is_object() && !e.contains("Type") && e.contains("Path") && e["Path"].is_string())
          paths.push_back(e["Path"].get<std::string>());
  }
  return claimExtractFolder(pathFromUtf8(req.Dest), lastElement(req.Archive), paths);
}

}  // namespace

// What the job wrote, as its result names it: a volume set by its volumes ("x.7z" itself
// doesn't exist then), whose first is the output to show.
static std::string writtenArchive(const CompressReq& req, ZipTask& task) {
  if (req.Volumes.empty()) return req.Archive;
  const std::vector<fs::path> volumes = existingVolumes(pathFromUtf8(req.Archive));
  if (volumes.empty()) return req.Archive;
  task.setOutput(utf8Of(volumes.front()));
  if (volumes.size() == 1) return utf8Of(volumes.front());
  return utf8Of(volumes.front()) + " – " + utf8Of(volumes.back().filename()) + "（共 " +
         std::to_string(volumes.size()) + " 个分卷）";
}

// After the archive is in place: its test, then (when asked) the sources to the trash. A test
// that fails fails the task, and the sources stay; a source that is already gone is only named.
static std::expected<std::string, std::string> testAndTidy(const SevenZEngine& engine,
                                                           const CompressReq& req,
                                                           const std::string& written,
                                                           ZipTask& task, std::stop_token token) {
  // The test counts the archive's bytes; the job's total stays what was compressed, which the
  // page's ratio is taken from (the sources may be gone by then).
  const int64_t compressed = task.totalBytes();
  const auto restoreTotal = [&task, compressed] {
    if (compressed > 0) task.setTotalBytes(compressed);
  };
  // A volume set is read from its first volume.
  const std::string archive = !req.Volumes.empty() && present(volumePath(req.Archive, 1))
                                  ? volumePath(req.Archive, 1).string()
                                  : req.Archive;
  task.setDetail("测试中...");
  RunPlan plan;
  const auto pw = passwordInput(req.Password);
  planTarballTest(findLayers(engine, token, archive), archive, pw, plan);
  if (auto tested = planStreamTest(engine, token, archive, plan); !tested)
    return std::unexpected("压缩完成，但测试未通过: " + tested.error());
  if (plan.processes.empty()) plan.processes.push_back({testArgs(archive), pw});
  const RunOutput r = engine.runPlan(token, plan, followRun(task, SizeSegment::Kind::ArchiveSize));
  restoreTotal();
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!r.ok())
    return std::unexpected(std::string(req.DeleteSources ? "压缩完成，但测试未通过，源文件未删除: "
                                                         : "压缩完成，但测试未通过: ") +
                           failureText(r.stderrText, r.failure, archive));
  std::string text = "压缩完成并测试通过: " + written;
  if (!req.DeleteSources) return text;
  task.setDetail("正在将源文件移到回收站...");
  std::vector<std::string> gone;
  std::vector<std::string> kept;
  for (const auto& s : req.Sources) {
    if (token.stop_requested()) {
      kept.push_back(s + ": 已取消");
      continue;
    }
    if (!present(s)) {
      gone.push_back(s);
      continue;
    }
    if (auto moved = moveToTrash(s); !moved) kept.push_back(s + ": " + moved.error());
  }
  auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < 5; ++i) out += (i ? "；" : "") + items[i];
    if (items.size() > 5) out += "；……";
    return out;
  };
  if (!kept.empty())
    return std::unexpected(text + "，但 " + std::to_string(kept.size()) +
                           " 项源文件未能移到回收站（仍在原处）: " + list(kept));
  text += "，源文件已移到回收站";
  if (!gone.empty())
    text += "（" + std::to_string(gone.size()) + " 项在删除前已不存在: " + list(gone) + "）";
  return text;
}

ojson SevenZEngine::TdrCompress(const CompressReq& given) {
  if (auto refused = refuseCompress(given)) return failureResult(*refused);
  CompressReq req = given;
  // "Automatic" in the page means the configured default, when there is one.
  if (req.Threads <= 0 && settings.defaultThreads) req.Threads = settings.defaultThreads();
  // zstd, brotli and lz4 are written by their own programs where they are found.
  const StreamFormat* stream = streamFormatOf(req.Format);
  const std::string program = stream ? streamProgram(stream->program) : std::string();
  if (!program.empty())
    if (auto refused = refuseStreamCompress(*stream, req)) return failureResult(*refused);
  AfterRun after;
  // Sources are deleted only once their archive has been read back whole.
  if (req.TestAfter || req.DeleteSources || !req.Volumes.empty())
    after = [this, req](const RunOutput&, ZipTask& task,
                        std::stop_token token) -> std::expected<std::string, std::string> {
      const std::string written = writtenArchive(req, task);
      if (!req.TestAfter && !req.DeleteSources) return "压缩完成: " + written;
      return testAndTidy(*this, req, written, task, token);
    };
  return startJob(*this, tasks,
                  {.kind = "compress",
                   .title = "压缩: " + lastElement(req.Archive),
                   .make =
                       [req, program](RunPlan& plan, ZipTask& task, std::stop_token) {
                         return makeCompressPlan(req, program, plan, task);
                       },
                   .resultText = "压缩完成: " + req.Archive,
                   .usedArchive = req.Archive,
                   .counted = SizeSegment::Kind::NewData,
                   .output = req.Archive,
                   .after = std::move(after),
                   .afterFailure =
                       [stream, program](const std::string& why, const RunOutput& r, ZipTask&,
                                         std::stop_token token) {
                         if (program.empty() || token.stop_requested()) return why;
                         return streamFailureText(*stream, why, r.failure);
                       }});
}

namespace {

// The request as the extraction reads it, or why it can't run; answered before a task exists.
std::expected<ExtractReq, std::string> checkedExtract(const ExtractReq& given) {
  if (given.Archive.empty() || given.Dest.empty()) return std::unexpected("请选择归档与解压目录");
  if (std::string refusal = specialFileRefusal(given.Archive); !refusal.empty())
    return std::unexpected(refusal);
  ExtractReq req = given;
  // What reads the flag (the tarball's pipe, the move out of a staging folder) sees the answer.
  if (req.Conflict != Conflict::Unset) req.Overwrite = req.Conflict == Conflict::Overwrite;
  if (!knownNameEncoding(req.NameEncoding))
    return std::unexpected("不支持的文件名编码: " + req.NameEncoding);
  // A base folder with nothing chosen in it: everything in it.
  if (!req.Base.empty() && req.Entries.empty()) req.Entries = {req.Base};
  return req;
}

// An extraction's end once the archiver succeeded: its files moved into place and the task's
// words, or why it isn't done.
std::expected<std::string, std::string> finishExtractJob(ExtractJob& job, ClaimedFolder& claimed,
                                                         const RunOutput& r, ZipTask& task,
                                                         std::stop_token token) {
  // The folder chosen for it is the one to open.
  task.setOutput(job.req.Dest);
  auto text = finishExtract(job, MoveLimits{token, &task.pauseControl()});
  // Chosen names that the archiver matched nothing for: nothing was written.
  if (text && !job.req.Entries.empty() && saysNoMemberMatched(r.stdoutText, 'x')) {
    // The folders made for it go again, as after any failure that wrote nothing.
    for (const auto& made : job.madeFolders)
      if (std::error_code full; !fs::remove(made, full)) break;
    return std::unexpected(std::string(kNoMemberMatched) + "，未解压任何文件");
  }
  // Even an archive with nothing in it leaves the folder it was asked to make.
  if (text) claimed.keep = true;
  if (!text) return text;
  // Encrypted files left for want of the password: not done, and the words say what was.
  if (!job.held.locked.empty())
    return std::unexpected(lockedText(job.held) + selfNamedText(job.held));
  return *text + selfNamedText(job.held) + job.passwordFound;
}

}  // namespace

ojson SevenZEngine::TdrExtract(const ExtractReq& given) {
  auto req = checkedExtract(given);
  if (!req) return failureResult(req.error());
  // The names are read on the worker thread, and what they decided is kept for the end.
  auto job = std::make_shared<ExtractJob>();
  job->req = *req;
  // A later volume of a set is read from the set's first.
  job->req.Archive = firstVolumeOf(req->Archive);
  if (std::string notice = laterVolumeNotice(job->req.Archive); !notice.empty())
    return failureResult(notice);
  job->req.MarkOfTheWeb = markOfTheWeb();
  // The destination, when it is a folder made for this extraction.
  auto claimed = std::make_shared<ClaimedFolder>();
  // The destination taken from other extractions; let go with the body, on every way out.
  auto target = std::make_shared<std::optional<TargetLocks::Hold>>();
  JobSpec shape{.kind = "extract",
                .title = "解压: " + lastElement(req->Archive),
                .resultText = "解压完成: " + req->Dest,
                .readArchive = job->req.Archive,
                .usedArchive = job->req.Archive,
                .counted = SizeSegment::Kind::ArchiveSize,
                .output = req->Dest};
  shape.make = [this, job, claimed, target](
                   RunPlan& plan, ZipTask& task,
                   std::stop_token token) -> std::expected<void, std::string> {
    // Before anything is made: nothing is written until the password is known.
    if (job->req.Password.empty())
      job->req.Password =
          passwordTriedFor(*this, job->req.Archive, task, token, job->passwordFound).value_or("");
    if (token.stop_requested()) return std::unexpected("已取消");
    if (job->req.Place == Place::Folder) {
      auto folder = placeExtraction(*this, job->req, token);
      if (!folder) return std::unexpected(folder.error());
      if (*folder != pathFromUtf8(job->req.Dest)) claimed->path = *folder;
      job->req.Dest = utf8Of(*folder);
    }
    bool waited = false;
    *target = extractionTargets().take(pathFromUtf8(job->req.Dest), token, [&] {
      waited = true;
      task.setDetail(kWaitingForTarget);
    });
    if (!*target || token.stop_requested()) return std::unexpected("已取消");
    if (waited) task.setDetail("");
    // A tar inside a compressed stream is extracted through a pipe in one step.
    const ArchiveLayers layers = findLayers(*this, token, job->req.Archive);
    if (layers.tarball()) {
      if (job->req.Conflict == Conflict::Rename) return std::unexpected(kNoRenameHere);
      if (layers.byProgram) followReading(plan, task, job->req.Archive);
      return planTarballExtractJob(*this, layers, *job, plan, token);
    }
    if (auto stream = findProgramStream(*this, token, job->req.Archive))
      return planProgramStreamExtract(*stream, *job, plan, task);
    return planExtract(*this, *job, plan, token);
  };
  shape.after = [job, claimed](const RunOutput& r, ZipTask& task, std::stop_token token) {
    return finishExtractJob(*job, *claimed, r, task, token);
  };
  // What the archiver extracted whole stays, as it would in a direct extraction; nothing cut
  // short does.
  shape.afterFailure = [job](const std::string& failure, const RunOutput& r, ZipTask&,
                             std::stop_token token) {
    return finishFailedExtract(*job, failure, r.stderrText, token.stop_requested()) +
           selfNamedText(job->held);
  };
  // A run that started beside its listing is judged by the listing first.
  shape.reconsider = [this, job](RunOutput& r, ZipTask& task,
                                 std::stop_token token) -> std::expected<void, std::string> {
    RunPlan again;
    auto settled = settleBesideListing(*this, *job, again, token);
    if (!settled) return std::unexpected(settled.error());
    if (*settled) r = runPlan(token, again, followRun(task, SizeSegment::Kind::ArchiveSize));
    return {};
  };
  return startJob(*this, tasks, std::move(shape));
}

ojson SevenZEngine::TdrTestArchive(const std::string& given, const std::string& password) {
  if (given.empty()) return failureResult("请选择归档文件");
  const std::string archive = firstVolumeOf(given);
  if (std::string notice = laterVolumeNotice(archive); !notice.empty())
    return failureResult(notice);
  if (std::string refusal = specialFileRefusal(archive); !refusal.empty())
    return failureResult(refusal);
  // A test reads an archive but isn't a use worth remembering.
  JobSpec shape{.kind = "test",
                .title = "测试: " + lastElement(archive),
                .resultText = "测试通过: " + archive,
                .readArchive = archive,
                .counted = SizeSegment::Kind::ArchiveSize};
  auto found = std::make_shared<std::string>();
  shape.make = [this, archive, args = testArgs(archive), given = passwordInput(password), found](
                   RunPlan& plan, ZipTask& task, std::stop_token token) {
    auto pw = given;
    if (!pw) pw = passwordTriedFor(*this, archive, task, token, *found);
    planTarballTest(findLayers(*this, token, archive), archive, pw, plan);
    if (auto tested = planStreamTest(*this, token, archive, plan); !tested) return tested;
    if (plan.processes.empty()) plan.processes.push_back({args, pw});
    return std::expected<void, std::string>();
  };
  shape.after = [archive, found](const RunOutput& r, ZipTask&,
                                 std::stop_token) -> std::expected<std::string, std::string> {
    // A program without an archive after it "tests" as its sections.
    const ojson summary = parseSummary(r.stdoutText);
    if (auto type = summary.find("type");
        type != summary.end() && type->is_string() && isProgramType(type->get<std::string>()))
      return std::unexpected(std::string(kProgramWithoutArchive));
    return testPassedText(r.stdoutText, archive) + *found;
  };
  return startJob(*this, tasks, std::move(shape));
}

ojson SevenZEngine::TdrFindExisting(const std::string& dest,
                                    const std::vector<std::string>& paths) {
  if (dest.empty()) return failureResult("请选择解压目录");
  static constexpr size_t kExamples = 10;
  ojson examples = ojson::array();
  int64_t count = 0;
  const fs::path base = pathFromUtf8(dest);
  for (const auto& p : paths) {
    // What would land outside dest is never written there, so it isn't a question for the user.
    const auto at = confinedPath(base, p, Links::allowed);
    if (!at) continue;
    // A folder that exists takes the new files in; only files are replaced or skipped.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(*at, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    ++count;
    if (examples.size() < kExamples) examples.push_back(p);
  }
  ojson o = ojson::object();
  o["code"] = 0;
  o["count"] = count;
  o["examples"] = std::move(examples);
  return o;
}

ojson SevenZEngine::TdrPathInfo(const std::string& path) {
  if (path.empty()) return failureResult("请选择路径");
  ojson o = ojson::object();
  std::error_code ec;
  const fs::path at = pathFromUtf8(path);
  const fs::file_status own = fs::symlink_status(at, ec);
  const bool exists = fs::exists(own);
  if (ec && own.type() != fs::file_type::not_found)
    return failureResult("无法读取路径信息 " + path + ": " + ec.message());
  bool isDir = false;
  int64_t size = 0;
  if (exists) {
    const fs::file_status st = fs::status(at, ec);
    isDir = !ec && fs::is_directory(st);
    if (!ec && fs::is_regular_file(st)) {
      const auto n = fs::file_size(at, ec);
      if (!ec) size = static_cast<int64_t>(n);
    }
  }
  o["code"] = 0;
  o["exists"] = exists;
  o["is_dir"] = isDir;
  o["size"] = size;
  o["volume_set"] = present(volumePath(at, 1));
  return o;
}

}  // namespace tdr
