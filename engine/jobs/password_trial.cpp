// Finding the password of an archive given none: the candidates tried in parallel, each with
// a run of the archiver that reads data with it.
#include <thread>

#include "engine/jobs/commands.h"
#include "engine/jobs/extract_plan.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

std::optional<FoundPassword> SevenZEngine::foundBefore(const std::string& archive) const {
  std::scoped_lock lock(foundMu_);
  if (auto it = found_.find(archive); it != found_.end()) return it->second;
  return std::nullopt;
}

std::optional<FoundPassword> SevenZEngine::findPassword(
    const std::string& archive, std::stop_token token,
    const std::function<void(size_t, size_t)>& progress) const {
  if (auto before = foundBefore(archive)) return before;
  // Without a candidate from the path or the book, the archive isn't read at all: a run that
  // needs no password costs nothing more.
  std::vector<PasswordCandidate> all = candidatesFromArchive(archive, "");
  std::vector<PasswordCandidate> saved;
  if (settings.savedPasswords) saved = settings.savedPasswords();
  if (all.empty() && saved.empty()) return std::nullopt;
  RunOutput listed = run7z(token, listArgs(archive));
  if (token.stop_requested()) return std::nullopt;
  auto way = trialWayOf(listed.ok(), listed.stdoutText, listed.stderrText, listed.failure);
  listed = RunOutput{};
  if (!way) return std::nullopt;
  for (auto& c : passwordsInText(way->comment))
    all.push_back({std::move(c), "", PasswordCandidate::From::Comment});
  for (auto& c : saved) all.push_back(std::move(c));
  const std::vector<PasswordCandidate> candidates = distinctCandidates(std::move(all), way->zip);
  if (candidates.empty()) return std::nullopt;

  // One list of arguments for every run; the member's name may need a list file, which lives
  // as long as the plan.
  RunPlan plan;
  std::vector<std::string> args = listArgs(archive);
  if (!way->namesEncrypted) {
    auto named = entryArguments(plan, {way->member});
    if (!named) return std::nullopt;
    args = trialArgs(archive, *named);
  }
  auto check = [&](size_t i, std::stop_token stop) {
    return run7z(stop, args, {}, candidates[i].password).ok();
  };
  auto told = [&](size_t done, size_t total) {
    if (progress) progress(done, total);
    if (settings.trialProgress) settings.trialProgress(archive, done, total);
  };
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  auto right = tryInParallel(candidates.size(), cores, token, check, told);
  if (!right) return std::nullopt;
  const PasswordCandidate& c = candidates[*right];
  if (c.from == PasswordCandidate::From::Book && settings.savedPasswordUsed)
    settings.savedPasswordUsed(c.password);
  FoundPassword found{c.password, foundPasswordText(c)};
  std::scoped_lock lock(foundMu_);
  found_[archive] = found;
  return found;
}

ojson SevenZEngine::TdrEditArchive(const EditReq& given) {
  // An archive read with a password found for the user is changed with the same one.
  EditReq req = given;
  if (auto found = req.Password.empty() ? foundBefore(req.Archive) : std::nullopt)
    req.Password = found->password;
  return editArchive(req);
}

}  // namespace tdr
