#include "engine/jobs/extract_beside.h"

#include <system_error>
#include <utility>

#include "base/utf8_path.h"
#include "engine/jobs/commands.h"
#include "engine/run/plan.h"

namespace tdr {

namespace fs = std::filesystem;

ListingBeside::ListingBeside(const SevenZEngine& engine, std::string archive)
    : thread_([this, &engine, archive = std::move(archive)](std::stop_token own) {
        out_ = engine.run7z(own, listArgs(archive));
      }) {}

RunOutput ListingBeside::take() {
  if (thread_.joinable()) thread_.join();
  return std::move(out_);
}

bool runsBesideListing(const ExtractReq& req, const std::optional<std::string>& password) {
  // Chosen entries, a chosen encoding or a password to try change the run the listing plans.
  const bool automatic = req.NameEncoding.empty() || req.NameEncoding == "auto";
  return req.Entries.empty() && req.Base.empty() && automatic && !password;
}

std::expected<void, std::string> planExtractBesideListing(const SevenZEngine& engine,
                                                          ExtractJob& job, RunPlan& plan) {
  ExtractReq run = job.req;
  if (auto staged = stageExtraction(job, run, plan); !staged)
    return std::unexpected(staged.error());
  plan.processes.push_back({extractArgs(run), std::nullopt});
  job.beside = std::make_shared<ListingBeside>(engine, job.req.Archive);
  return {};
}

namespace {

// Empties the staging folder (ours alone; its links are removed, never followed).
std::expected<void, std::string> emptyFolder(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    if (gone) return std::unexpected("无法清理临时文件夹: " + utf8Of(it->path()));
  }
  if (ec) return std::unexpected("无法清理临时文件夹: " + utf8Of(folder));
  return {};
}

}  // namespace

std::expected<bool, std::string> settleBesideListing(const SevenZEngine& engine, ExtractJob& job,
                                                     RunPlan& again, std::stop_token token) {
  if (!job.beside) return false;
  RunOutput listed = job.beside->take();
  job.beside.reset();
  if (!listed.ok()) {
    // Read the staging folder instead, as for any archive the listing fails on.
    job.linksUnknown = true;
    return false;
  }
  // With no password nothing is tried: the decision only reads, and after a cancel it still
  // names what is kept.
  auto made = decideFromListing(engine, job, listed.stdoutText, std::nullopt, std::stop_token{});
  listed = RunOutput{};
  if (!made) {
    // A cancel is the run's to tell: what it extracted whole is kept as after any cancel.
    if (token.stop_requested()) {
      job.linksUnknown = true;
      return false;
    }
    abandonExtraction(job);
    return std::unexpected(made.error());
  }
  // A cancelled run is not made again. What it wrote of held-back members must not move into
  // place (one of them may be named like the archive), so such a run keeps nothing.
  if (token.stop_requested()) {
    if (!made->names.empty()) static_cast<void>(emptyFolder(job.staging));
    keepDecision(job, *made);
    return false;
  }
  if (made->names.empty()) {
    keepDecision(job, *made);
    return false;
  }
  // Held-back members were written into the staging folder: they go, with everything the first
  // run made, and the run is made again without them.
  if (auto emptied = emptyFolder(job.staging); !emptied) {
    abandonExtraction(job);
    return std::unexpected(emptied.error());
  }
  auto args = extractRunArgs(job, made->names, again);
  if (!args) {
    abandonExtraction(job);
    return std::unexpected(args.error());
  }
  again.processes.push_back({std::move(*args), std::nullopt});
  keepDecision(job, *made);
  return true;
}

}  // namespace tdr
