// zstd, brotli and lz4 streams through their own programs.
#include "engine/jobs/stream_tools.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/confined_path.h"
#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/jobs.h"
#include "engine/jobs/tarball.h"
#include "engine/read/archive_kind.h"
#include "engine/read/text.h"
#include "engine/run/engine_dir.h"
#include "engine/run/plan.h"
#include "engine/run/stream_programs.h"
#include "engine/seven_z_engine.h"
#include "tasks/registry.h"

namespace tdr {

namespace fs = std::filesystem;

const std::vector<StreamFormat>& streamFormats() {
  static const std::vector<StreamFormat> kFormats = {
      {"zst", "zstd", "zstd", ".zst", ".tzst", 1, 22, true},
      {"br", "brotli", "brotli", ".br", ".tbr", 0, 11, false},
      {"lz4", "lz4", "lz4", ".lz4", ".tlz4", 1, 12, false},
  };
  return kFormats;
}

const StreamFormat* streamFormatOf(std::string_view format) {
  for (const auto& f : streamFormats())
    if (f.format == format) return &f;
  return nullptr;
}

std::string streamProgramNeed(const StreamFormat& f) {
  return "需要安装 " + std::string(f.program);
}

std::vector<std::string> streamCompressArgs(const StreamFormat& f, int level, int threads,
                                            const std::string& source, const std::string& out) {
  std::vector<std::string> args = {"-q"};
  if (f.program == "brotli") {
    // brotli's level is "-q N" and its 0 is a level of its own.
    args = {"-q", std::to_string(std::clamp(level, 0, 11))};
  } else if (level > 0) {
    // zstd's levels above 19 take a window that a reader must be told to accept: "--ultra".
    if (f.program == "zstd" && level > 19) args.push_back("--ultra");
    args.push_back("-" + std::to_string(std::min(level, f.maxLevel)));
  }
  if (f.threads) args.push_back("-T" + std::to_string(std::max(threads, 0)));
  if (f.program == "lz4") {
    // lz4 names its output after its input, "-" for standard input (a file after "--").
    if (source.empty())
      args.insert(args.end(), {"-", out});
    else
      args.insert(args.end(), {"--", source, out});
    return args;
  }
  args.insert(args.end(), {"-o", out});
  if (!source.empty()) args.insert(args.end(), {"--", source});
  return args;
}

std::vector<std::string> streamDecompressArgs(const StreamFormat& f, const std::string& archive,
                                              const std::string& out) {
  // brotli is quiet as it is; its "-q" is its level.
  std::vector<std::string> args = {"-d"};
  if (f.program != "brotli") args.push_back("-q");
  if (out.empty()) {
    args.insert(args.end(), {"-c", "--", archive});
  } else if (f.program == "lz4") {
    args.insert(args.end(), {"--", archive, out});
  } else {
    args.insert(args.end(), {"-o", out, "--", archive});
  }
  return args;
}

std::vector<std::string> streamTestArgs(const StreamFormat& f, const std::string& archive) {
  if (f.program == "brotli") return {"-t", "--", archive};
  return {"-t", "-q", "--", archive};
}

namespace {
constexpr std::string_view kTarSide = "打包 tar";
}  // namespace

std::string streamFailureText(const StreamFormat& f, const std::string& why,
                              const std::string& failure) {
  // Only the program's own end: the archiver's tar side speaks for itself.
  const size_t from = failure.find("killed by signal");
  if (from == std::string::npos || failure.starts_with(kTarSide)) return why;
  return "压缩程序 " + std::string(f.program) + " 意外结束（" + failure.substr(from) +
         "），未写入任何文件";
}

std::optional<std::string> refuseStreamCompress(const StreamFormat& f, const CompressReq& req) {
  // A 0 is the program's default level where 0 isn't a level of its own.
  if (req.Level < 0 || req.Level > f.maxLevel)
    return std::string(f.program) + " 的压缩级别为 " + std::to_string(f.minLevel) + "–" +
           std::to_string(f.maxLevel);
  if (!req.Volumes.empty()) return std::string(f.program) + " 数据流不能分卷";
  return std::nullopt;
}

namespace {

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(pathFromUtf8(path), ec));
}

// The archiver's tar of the sources on standard output, its percentages on standard error.
std::vector<std::string> tarToStdoutArgs(const std::vector<std::string>& sources) {
  std::vector<std::string> args = {"a", "-ttar", "-so", "-bsp2", "-y"};
  addNameSwitches(args);
  // The tar's writer needs an archive name to know its type; nothing is written under it.
  args.push_back("dummy.tar");
  args.insert(args.end(), sources.begin(), sources.end());
  return args;
}

// A thread that reads how far the plan's processes are in a file and moves the task's
// progress with it; it ends with the plan.
class ReadingWatch {
 public:
  ReadingWatch(RunPlan& plan, ZipTask& task, fs::path file, uint64_t size)
      : thread_([&plan, &task, file = std::move(file), size](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          while (!stop.stop_requested()) {
            for (int64_t pid : plan.groups.live()) {
              if (auto at = readOffsetOf(pid, file))
                task.setProgress(static_cast<int64_t>(std::min<uint64_t>(*at, size) * 100 / size));
            }
            cv.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

void followReading(RunPlan& plan, ZipTask& task, const std::string& file) {
  std::error_code ec;
  const uint64_t size = fs::file_size(pathFromUtf8(file), ec);
  if (ec || size == 0) return;
  task.setTotalBytes(static_cast<int64_t>(size));
  plan.companions.push_back(std::make_shared<ReadingWatch>(plan, task, pathFromUtf8(file), size));
}

std::expected<void, std::string> planStreamCompress(const StreamFormat& f,
                                                    const std::string& program,
                                                    const CompressReq& req,
                                                    const std::string& written,
                                                    const std::vector<std::string>& sources,
                                                    RunPlan& plan, ZipTask& task) {
  // The archiver makes the target's folders as it writes; the programs don't.
  std::error_code ec;
  const fs::path folder = pathFromUtf8(written).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("无法创建文件夹 " + utf8Of(folder) + ": " + ec.message());
  }
  const std::string role = "压缩为 " + std::string(f.program);
  if (req.Sources.size() == 1 && isRegularFile(req.Sources.front())) {
    plan.processes.push_back({streamCompressArgs(f, req.Level, req.Threads,
                                                 pathArg(req.Sources.front()), pathArg(written)),
                              std::nullopt, role, program});
    followReading(plan, task, req.Sources.front());
    return {};
  }
  plan.processes.push_back({tarToStdoutArgs(sources), std::nullopt, std::string(kTarSide)});
  plan.processes.push_back({streamCompressArgs(f, req.Level, req.Threads, {}, pathArg(written)),
                            std::nullopt, role, program});
  return {};
}

namespace {

// The first bytes of a file, at most n.
std::string headOf(const std::string& path, size_t n) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  std::string head(n, '\0');
  in.read(head.data(), static_cast<std::streamsize>(n));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// Whether the first bytes are another format's signature: such a file is that format whatever
// its name says.
bool signedAsOther(std::string_view head) {
  static constexpr std::array<std::string_view, 7> kSignatures = {
      std::string_view("PK\x03\x04", 4),
      std::string_view("PK\x05\x06", 4),
      std::string_view("7z\xBC\xAF\x27\x1C", 6),
      std::string_view("Rar!\x1A\x07", 6),
      std::string_view("\x1F\x8B", 2),
      std::string_view("BZh", 3),
      std::string_view("\xFD"
                       "7zXZ",
                       5)};
  return std::any_of(kSignatures.begin(), kSignatures.end(),
                     [&](std::string_view s) { return head.starts_with(s); });
}

// The first 512 bytes of the decompressed stream; the program is stopped once they are there.
std::string decompressedHead(const SevenZEngine& engine, std::stop_token token,
                             const ProgramStream& s, const std::string& archive) {
  RunPlan plan;
  plan.processes.push_back(
      {streamDecompressArgs(*s.format, pathArg(archive)), std::nullopt, "解压数据流", s.program});
  return firstOutputBytes(engine, token, plan, 512);
}

}  // namespace

std::optional<ProgramStream> findProgramStream(const SevenZEngine& engine, std::stop_token token,
                                               const std::string& archive) {
  const std::string name = lastElement(archive);
  const std::string low = asciiLower(name);
  if (!specialFileRefusal(archive, /*foldersAllowed=*/false).empty()) return std::nullopt;
  const std::string head = headOf(archive, 8);
  if (signedAsOther(head)) return std::nullopt;
  ProgramStream s;
  for (const auto& f : streamFormats()) {
    if (low.ends_with(f.ext)) {
      s.format = &f;
      s.innerName = name.substr(0, name.size() - f.ext.size());
    } else if (low.ends_with(f.tarExt)) {
      s.format = &f;
      s.innerName = name.substr(0, name.size() - f.tarExt.size()) + ".tar";
    } else if (f.program == "lz4" && head.starts_with(std::string_view("\x04\x22\x4D\x18", 4))) {
      s.format = &f;
      s.innerName = name + ".out";
    }
    if (s.format) break;
  }
  if (!s.format) return std::nullopt;
  if (s.innerName.empty()) s.innerName = std::string(s.format->type) + ".out";
  s.program = engine.streamProgram(s.format->program);
  // Without its program a zstd stream is still the archiver's (it reads zstd, but names no
  // item of a single stream).
  if (s.program.empty()) return s.format->program == "zstd" ? std::nullopt : std::optional(s);
  s.tar = asciiLower(s.innerName).ends_with(".tar") ||
          holdsTarHeader(decompressedHead(engine, token, s, archive));
  return s;
}

namespace {

// A free name for the new file beside one that is there: "name (1).ext", "name (2).ext", ...
fs::path freeNameBeside(const fs::path& taken) {
  const fs::path stem = taken.stem();
  const fs::path ext = taken.extension();
  for (int n = 1;; ++n) {
    fs::path candidate = taken.parent_path() / stem;
    candidate += pathFromUtf8(" (" + std::to_string(n) + ")");
    candidate += ext;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace

std::expected<void, std::string> planProgramStreamExtract(const ProgramStream& s, ExtractJob& job,
                                                          RunPlan& plan, ZipTask& task) {
  if (s.program.empty()) return std::unexpected(streamProgramNeed(*s.format));
  if (!job.req.Entries.empty() &&
      (job.req.Entries.size() != 1 || job.req.Entries[0] != s.innerName))
    return std::unexpected("归档中没有: " + job.req.Entries.front());
  auto target = confinedPath(pathFromUtf8(job.req.Dest), s.innerName);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  const bool taken = fs::exists(fs::symlink_status(*target, ec));
  const Conflict conflict = job.req.Conflict;
  const bool skip =
      taken && (conflict == Conflict::Skip || (conflict == Conflict::Unset && !job.req.Overwrite));
  if (skip) {
    // The file stays; the stream is still read through, so that a damaged one says so.
    plan.processes.push_back(
        {streamTestArgs(*s.format, pathArg(job.req.Archive)), std::nullopt, "测试", s.program});
    followReading(plan, task, job.req.Archive);
    return {};
  }
  if (taken && conflict == Conflict::Rename) *target = freeNameBeside(*target);
  auto temp = temporaryTarget(*target);
  if (!temp) return std::unexpected(temp.error());
  plan.addTemporary(*temp);
  plan.renames.push_back({*temp, *target});
  plan.processes.push_back(
      {streamDecompressArgs(*s.format, pathArg(job.req.Archive), pathArg(utf8Of(*temp))),
       std::nullopt, "解压 " + std::string(s.format->type) + " 数据流", s.program});
  followReading(plan, task, job.req.Archive);
  return {};
}

std::expected<void, std::string> planProgramStreamTest(const ProgramStream& s,
                                                       const std::string& archive, RunPlan& plan) {
  if (s.program.empty()) return std::unexpected(streamProgramNeed(*s.format));
  plan.processes.push_back(
      {streamTestArgs(*s.format, pathArg(archive)), std::nullopt, "测试", s.program});
  return {};
}

std::expected<void, std::string> planStreamTest(const SevenZEngine& engine, std::stop_token token,
                                                const std::string& archive, RunPlan& plan) {
  if (!plan.processes.empty()) return {};
  const auto s = findProgramStream(engine, token, archive);
  if (!s) return {};
  return planProgramStreamTest(*s, archive, plan);
}

ProgramListing listProgramStream(const SevenZEngine& engine, std::stop_token token,
                                 const ProgramStream& s, const std::string& archive) {
  ProgramListing out;
  if (s.program.empty()) {
    out.failure = streamProgramNeed(*s.format);
    return out;
  }
  RunPlan plan;
  plan.processes.push_back(
      {streamDecompressArgs(*s.format, pathArg(archive)), std::nullopt, "解压数据流", s.program});
  uint64_t size = 0;
  RunOutput r =
      engine.runPlanInto(token, plan, [&size](std::string_view chunk) { size += chunk.size(); });
  out.stderrText = std::move(r.stderrText);
  out.failure = std::move(r.failure);
  if (!out.failure.empty()) return out;
  std::error_code ec;
  const uint64_t packed = fs::file_size(pathFromUtf8(archive), ec);
  out.text = "Listing archive: " + archive + "\n\n--\nPath = " + archive +
             "\nType = " + std::string(s.format->type) +
             "\nPhysical Size = " + std::to_string(packed) +
             "\n\n----------\nPath = " + s.innerName + "\nSize = " + std::to_string(size) +
             "\nPacked Size = " + std::to_string(packed) + "\n\n";
  return out;
}

void addStreamPrograms(const SevenZEngine& engine, ojson& probe) {
  if (!probe.contains("writable_formats") || !probe["writable_formats"].is_array()) return;
  ojson& formats = probe["writable_formats"];
  ojson programs = ojson::object();
  ojson needs = ojson::object();
  for (const auto& f : streamFormats()) {
    const std::string path = engine.streamProgram(f.program);
    ojson p = ojson::object();
    p["program"] = f.program;
    p["path"] = path;
    p["min_level"] = f.minLevel;
    p["max_level"] = f.maxLevel;
    p["threads"] = f.threads;
    programs[std::string(f.format)] = std::move(p);
    const bool engineWrites =
        std::find(formats.begin(), formats.end(), ojson(f.format)) != formats.end();
    if (engineWrites) continue;
    if (path.empty())
      needs[std::string(f.format)] = streamProgramNeed(f);
    else
      formats.push_back(std::string(f.format));
  }
  probe["stream_programs"] = std::move(programs);
  probe["format_needs"] = std::move(needs);
}

std::string SevenZEngine::streamProgram(std::string_view program) const {
  std::vector<std::string> folders;
  if (settings.engineDir) folders.push_back(settings.engineDir());
  const std::string exe = ownExecutablePath();
  if (!exe.empty()) folders.push_back(utf8Of(pathFromUtf8(exe).parent_path()));
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  for (auto& d :
       engineCandidates(exe, ec ? std::string() : utf8Of(cwd), settings.runDir, searchPathDirs()))
    folders.push_back(std::move(d));
  return findStreamProgram(program, folders);
}

}  // namespace tdr
