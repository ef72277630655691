// Tarballs in one step, through two archiver processes joined by a pipe.
#include "engine/jobs/tarball.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/jobs/extract_guard.h"
#include "engine/jobs/extract_plan.h"
#include "engine/jobs/stream_tools.h"
#include "engine/read/archive_kind.h"
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"
#include "engine/read/name_encoding.h"
#include "engine/read/text.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Stream extensions, the tarball ones ("tgz") first so that they win.
struct StreamExtension {
  std::string_view ext;
  bool tarball;
};
constexpr std::array<StreamExtension, 11> kStreamExtensions = {{
    {".tgz", true},
    {".tbz2", true},
    {".tbz", true},
    {".txz", true},
    {".tzst", true},
    {".gz", false},
    {".bz2", false},
    {".xz", false},
    {".zst", false},
    {".lzma", false},
    {".z", false},
}};

// Whether a file looks like a compressed stream by its first bytes or its extension; only such
// files are worth the probe.
bool looksLikeStream(const std::string& archive) {
  const std::string name = asciiLower(lastElement(archive));
  for (const auto& e : kStreamExtensions)
    if (endsWith(name, e.ext)) return true;
  // Only a regular file is read for its first bytes: opening a FIFO would wait for a writer.
  if (!specialFileRefusal(archive, /*foldersAllowed=*/false).empty()) return false;
  std::ifstream in(pathFromUtf8(archive), std::ios::binary);
  std::array<unsigned char, 6> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  const auto got = static_cast<size_t>(in.gcount());
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    return got >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
  };
  return starts({0x1F, 0x8B}) || starts({'B', 'Z', 'h'}) ||
         starts({0xFD, '7', 'z', 'X', 'Z', 0x00}) || starts({0x28, 0xB5, 0x2F, 0xFD}) ||
         starts({0x1F, 0x9D});
}

// The tar's name when the stream names none: the archive's name with ".tgz" and the like
// turned into ".tar", or a stream extension taken off.
std::string innerNameFrom(const std::string& archive) {
  const std::string name = lastElement(archive);
  const std::string low = asciiLower(name);
  for (const auto& e : kStreamExtensions) {
    if (!endsWith(low, e.ext)) continue;
    const std::string stem = name.substr(0, name.size() - e.ext.size());
    return e.tarball ? stem + ".tar" : stem;
  }
  return name;
}

// The first 512 bytes of the decompressed stream; the decompression is stopped as soon as they
// are there.
std::string streamHead(const SevenZEngine& engine, std::stop_token token,
                       const std::string& archive) {
  RunPlan plan;
  plan.processes.push_back({streamOutArgs(archive), std::nullopt, "解压数据流"});
  return firstOutputBytes(engine, token, plan, 512);
}

// The process that writes the tar of a tarball to standard output: the archiver, or the stream's
// own program.
PlanProcess outerSide(const ArchiveLayers& layers, const std::string& archive,
                      const std::optional<std::string>& password) {
  std::string role = "解压 " + layers.outer + " 数据流";
  if (layers.byProgram)
    return {streamDecompressArgs(*layers.byProgram, pathArg(archive)), std::nullopt,
            std::move(role), layers.program};
  return {streamOutArgs(archive), password, std::move(role)};
}

// A tar inside a stream that only its own program reads.
std::optional<ArchiveLayers> programLayers(const SevenZEngine& engine, std::stop_token token,
                                           const std::string& archive) {
  auto s = findProgramStream(engine, token, archive);
  if (!s || !s->tar) return std::nullopt;
  ArchiveLayers layers;
  layers.outer = std::string(s->format->type);
  layers.innerName = s->innerName;
  layers.byProgram = s->format;
  layers.program = s->program;
  ojson rec = ojson::object();
  rec["Path"] = archive;
  rec["Type"] = layers.outer;
  layers.outerRecords.push_back(std::move(rec));
  return layers;
}

}  // namespace

std::string firstOutputBytes(const SevenZEngine& engine, std::stop_token token, RunPlan& plan,
                             size_t n) {
  std::stop_source enough;
  std::stop_callback forward(token, [&enough] { enough.request_stop(); });
  std::string head;
  engine.runPlanInto(enough.get_token(), plan, [&](std::string_view chunk) {
    if (head.size() >= n) return;
    head.append(chunk.substr(0, n - head.size()));
    if (head.size() >= n) enough.request_stop();
  });
  return head;
}

std::string streamShortName(std::string_view type) {
  const std::string t = asciiLower(type);
  if (t == "gzip") return "gz";
  if (t == "bzip2") return "bz2";
  if (t == "zstd") return "zst";
  if (t == "brotli") return "br";
  return t;
}

bool isStreamType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kStreams = {"gzip", "bzip2",  "xz", "zstd",
                                                               "lzma", "lzma86", "z"};
  const std::string t = asciiLower(type);
  return std::find(kStreams.begin(), kStreams.end(), t) != kStreams.end();
}

bool holdsTarHeader(std::string_view first512) {
  return first512.size() >= 262 && first512.substr(257, 5) == "ustar";
}

std::string ArchiveLayers::typeName() const {
  return tarball() ? "tar." + streamShortName(outer) : std::string();
}

ArchiveLayers findLayers(const SevenZEngine& engine, std::stop_token token,
                         const std::string& archive) {
  ArchiveLayers none;
  if (auto byProgram = programLayers(engine, token, archive)) return *byProgram;
  if (!looksLikeStream(archive)) return none;
  // Streams carry no password; an archive that wants one is no tarball and fails here at once.
  RunOutput r = engine.run7z(token, listArgs(archive), {}, std::nullopt);
  if (!r.ok()) return none;
  ojson records = parseListSLT(r.stdoutText);
  ojson outerRecords = ojson::array();
  std::vector<const ojson*> items;
  std::string type;
  for (const auto& rec : records) {
    if (rec.contains("Type")) {
      type = rec["Type"].get<std::string>();
      outerRecords.push_back(rec);
    } else if (!type.empty()) {
      items.push_back(&rec);
    }
  }
  // Exactly one stream (a header block before its item), holding at most one item: a stream
  // whose item has only empty values (bzip2) shows none.
  if (outerRecords.size() != 1 || items.size() > 1 || !isStreamType(type)) return none;
  std::string inner;
  if (!items.empty() && items[0]->contains("Path")) inner = (*items[0])["Path"].get<std::string>();
  const bool namedTar = endsWith(asciiLower(inner), ".tar");
  if (!namedTar && !holdsTarHeader(streamHead(engine, token, archive))) return none;
  ArchiveLayers layers;
  layers.outer = type;
  layers.innerName = inner.empty() ? innerNameFrom(archive) : inner;
  layers.outerRecords = std::move(outerRecords);
  return layers;
}

void planListing(const ArchiveLayers& layers, const std::string& archive,
                 const std::optional<std::string>& password, RunPlan& plan) {
  if (!layers.tarball()) {
    plan.processes.push_back({listArgs(archive), password, ""});
    return;
  }
  plan.processes.push_back(outerSide(layers, archive, password));
  plan.processes.push_back({tarListArgs(), std::nullopt, "读取 tar"});
}

void planTarballTest(const ArchiveLayers& layers, const std::string& archive,
                     const std::optional<std::string>& password, RunPlan& plan) {
  if (!layers.tarball()) return;
  plan.processes.push_back(outerSide(layers, archive, password));
  plan.processes.push_back({tarTestArgs(), std::nullopt, "测试 tar"});
}

namespace {

// The two processes of a tarball's extraction into req.Dest, with the tar's names (arguments
// already made) last.
// kept: paths inside the tar that are never written (the archive's own place, readFilesBelow).
void addTarballExtract(const ArchiveLayers& layers, const ExtractReq& req,
                       const std::vector<std::string>& names, RunPlan& plan,
                       const std::vector<std::string>& kept = {}) {
  plan.processes.push_back(outerSide(layers, req.Archive, passwordInput(req.Password)));
  plan.processes.push_back(
      {tarExtractArgs(req.Dest, req.Overwrite, kept, names), std::nullopt, "解压 tar"});
}

}  // namespace

std::expected<void, std::string> planTarballExtract(const ArchiveLayers& layers,
                                                    const ExtractReq& req, RunPlan& plan) {
  if (!layers.tarball()) return {};
  std::vector<std::string> names;
  if (!req.Entries.empty()) {
    auto chosen = plan.nameArguments(req.Entries);
    if (!chosen) return std::unexpected(chosen.error());
    names = std::move(*chosen);
  }
  // The archive itself, when it lies below the destination, is never a member's place.
  addTarballExtract(layers, req, names, plan,
                    readFilesBelow(pathFromUtf8(req.Archive), pathFromUtf8(req.Dest)));
  return {};
}

std::expected<void, std::string> planTarballExtractOne(const ArchiveLayers& layers,
                                                       const std::string& archive,
                                                       const std::string& password,
                                                       const std::string& raw,
                                                       const std::string& into, RunPlan& plan) {
  if (!layers.tarball()) return {};
  auto named = entryArguments(plan, {raw});
  if (!named) return std::unexpected(named.error());
  ExtractReq req;
  req.Archive = archive;
  req.Dest = into;
  req.Password = password;
  req.Overwrite = true;  // the folder is new
  addTarballExtract(layers, req, *named, plan);
  return {};
}

std::expected<void, std::string> planTarballExtractJob(const SevenZEngine& engine,
                                                       const ArchiveLayers& layers, ExtractJob& job,
                                                       RunPlan& plan, std::stop_token token) {
  const ExtractReq& req = job.req;
  if (!layers.tarball()) return {};
  job.streamed = true;
  const bool automatic = req.NameEncoding.empty() || req.NameEncoding == "auto";
  // Only names make the extra pass over the stream worth it. Without it the links the tar holds
  // are seen in the staging folder once it is written.
  if (req.Entries.empty() && automatic) {
    ExtractReq run = req;
    if (auto staged = stageExtraction(job, run, plan); !staged)
      return std::unexpected(staged.error());
    job.linksUnknown = true;
    // The archive's own place is found below the destination, not below the staging folder the
    // tar writes into: a member there would move over the archive.
    addTarballExtract(layers, run, {}, plan,
                      readFilesBelow(pathFromUtf8(req.Archive), pathFromUtf8(req.Dest)));
    return {};
  }

  RunPlan listPlan;
  planListing(layers, req.Archive, passwordInput(req.Password), listPlan);
  RunOutput listed = engine.runPlan(token, listPlan, ProgressFn{}, kKeepAllOutput);
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!listed.ok())
    return std::unexpected(failureText(listed.stderrText, listed.failure, req.Archive));
  std::vector<ListedEntry> entries = listedEntries(parseListSLT(listed.stdoutText));
  listed = RunOutput{};
  const std::vector<std::string> odd = oddPaths(entries);
  job.encoding = chooseNameEncoding(odd, req.NameEncoding);
  // The moves out of the staging folder read the names with what was decided here.
  job.names.encoding = job.encoding;

  std::vector<std::string> names;
  if (!req.Entries.empty()) {
    auto raw = rawNamesOf(entries, req.Entries, job.encoding, token);
    if (!raw) return std::unexpected(raw.error());
    auto named = entryArguments(plan, *raw);
    if (!named) return std::unexpected(named.error());
    names = std::move(*named);
  }
  auto base = baseFolderOf(entries, req, job.encoding, token);
  if (!base) return std::unexpected(base.error());
  if (!base->empty()) stageBelowBase(job, *base);
  ExtractReq run = req;
  if (auto staged = stageExtraction(job, run, plan); !staged)
    return std::unexpected(staged.error());
  const bool convert = !odd.empty() && job.encoding != "UTF-8" && job.encoding != "raw";
  job.names.asTheyAre =
      !convert && std::none_of(entries.begin(), entries.end(),
                               [](const ListedEntry& e) { return e.absoluteLink; });
  job.entries = std::move(entries);
  // The archive's own place below the destination is left alone: written into the staging
  // folder, it would move over the archive. Below a base folder it is there too.
  std::vector<std::string> kept = readFilesBelow(pathFromUtf8(req.Archive), pathFromUtf8(req.Dest));
  if (!job.stagedBase.empty())
    for (auto& k : kept) k = job.stagedBase + "/" + k;
  addTarballExtract(layers, run, names, plan, kept);
  return {};
}

bool compressesThroughTar(const CompressReq& req) {
  static constexpr std::array<std::string_view, 4> kStreams = {"gzip", "bzip2", "xz", "zst"};
  if (std::find(kStreams.begin(), kStreams.end(), req.Format) == kStreams.end()) return false;
  // A stream can't be encrypted; such a request goes the direct way and gets the archiver's
  // own refusal.
  if (!req.Password.empty()) return false;
  if (req.Sources.size() != 1) return !req.Sources.empty();
  std::error_code ec;
  return !fs::is_regular_file(fs::status(pathFromUtf8(req.Sources.front()), ec));
}

void planTarballCompress(const CompressReq& req, const std::string& written,
                         const std::vector<std::string>& sources, RunPlan& plan) {
  plan.processes.push_back({tarPackArgs(sources), std::nullopt, "打包 tar"});

  // The stream names the tar inside after the target, so that its listing knows it for one.
  std::string inner = innerNameFrom(req.Archive);
  if (!endsWith(asciiLower(inner), ".tar")) inner += ".tar";
  plan.processes.push_back(
      {tarCompressArgs(req, inner, written), std::nullopt, "压缩为 " + req.Format});
}

}  // namespace tdr
