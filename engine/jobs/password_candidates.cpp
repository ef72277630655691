#include "engine/jobs/password_candidates.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <unordered_set>

#include "base/utf8_path.h"
#include "engine/jobs/extract_plan.h"
#include "engine/read/failure_text.h"
#include "engine/read/listing_text.h"

namespace tdr {
namespace {

// What may stand between the word and the password, and what ends the password.
constexpr std::string_view kSeparators[] = {":", "：", "=", " ", "\t", "　"};
constexpr std::string_view kEnds[] = {" ",  "\t", "\r", "\n", "　", ")",  "]",  "}",  "）", "】",
                                      "」", "』", "》", "〉", "，", "；", "。", "、", ",",  ";"};
constexpr std::string_view kWords[] = {"解压密码", "密码", "password", "pwd"};

size_t startsWithAny(std::string_view s, size_t at, std::span<const std::string_view> set) {
  for (auto w : set)
    if (s.substr(at).starts_with(w)) return w.size();
  return 0;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name without the extensions an archive or a volume of one carries.
std::string archiveStem(std::string name) {
  static constexpr std::string_view kExts[] = {".7z",  ".zip", ".rar", ".tar", ".gz", ".tgz",
                                               ".bz2", ".xz",  ".zst", ".exe", ".001"};
  for (bool cut = true; cut;) {
    cut = false;
    const std::string low = asciiLower(name);
    for (auto e : kExts) {
      if (low.size() > e.size() && low.ends_with(e)) {
        name.resize(name.size() - e.size());
        cut = true;
        break;
      }
    }
    // ".part3" of a volume set
    const size_t dot = low.rfind(".part");
    if (!cut && dot != std::string::npos && dot + 5 < name.size() && dot + 5 < low.size() &&
        std::all_of(low.begin() + static_cast<long>(dot) + 5,
                    low.begin() + static_cast<long>(name.size()),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      name.resize(dot);
      cut = true;
    }
  }
  return name;
}

}  // namespace

std::vector<std::string> passwordsInText(std::string_view text) {
  const std::string low = asciiLower(text);
  std::vector<std::string> found;
  for (size_t i = 0; i < low.size();) {
    const size_t word = startsWithAny(low, i, kWords);
    if (!word) {
      ++i;
      continue;
    }
    size_t at = i + word;
    size_t sep = 0;
    while (size_t n = startsWithAny(low, at, kSeparators)) {
      at += n;
      ++sep;
    }
    size_t end = at;
    while (end < low.size() && !startsWithAny(low, end, kEnds)) ++end;
    if (sep > 0 && end > at) {
      std::string value(text.substr(at, end - at));
      if (std::find(found.begin(), found.end(), value) == found.end())
        found.push_back(std::move(value));
    }
    i = sep > 0 && end > at ? end : i + word;
  }
  return found;
}

std::vector<PasswordCandidate> candidatesFromArchive(const std::string& archivePath,
                                                     std::string_view comment) {
  using From = PasswordCandidate::From;
  std::vector<PasswordCandidate> out;
  const auto path = pathFromUtf8(archivePath);
  for (auto& p : passwordsInText(archiveStem(utf8Of(path.filename()))))
    out.push_back({std::move(p), "", From::FileName});
  for (auto& p : passwordsInText(utf8Of(path.parent_path().filename())))
    out.push_back({std::move(p), "", From::FolderName});
  for (auto& p : passwordsInText(comment)) out.push_back({std::move(p), "", From::Comment});
  return out;
}

std::vector<PasswordCandidate> distinctCandidates(std::vector<PasswordCandidate> all, bool zip) {
  std::unordered_set<std::string> seen;
  std::vector<PasswordCandidate> out;
  out.reserve(all.size());
  for (auto& c : all) {
    if (c.password.empty() || c.password.find_first_of("\r\n") != std::string::npos) continue;
    if (zip && !std::all_of(c.password.begin(), c.password.end(),
                            [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
      continue;
    if (!seen.insert(c.password).second) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::string foundPasswordText(const PasswordCandidate& c) {
  using From = PasswordCandidate::From;
  switch (c.from) {
    case From::FileName:
      return "已使用文件名中的密码";
    case From::FolderName:
      return "已使用文件夹名中的密码";
    case From::Comment:
      return "已使用归档注释中的密码";
    case From::Book:
      break;
  }
  return c.note.empty() ? "已使用密码本中的密码" : "已使用密码本中的密码（" + c.note + "）";
}

std::optional<PasswordTrialWay> trialWayOf(bool listedOk, std::string_view out,
                                           std::string_view err, const std::string& error) {
  PasswordTrialWay way;
  if (!listedOk) {
    if (explainFailure(err, error).kind != FailureKind::NeedPassword) return std::nullopt;
    way.namesEncrypted = true;
    return way;
  }
  const ojson records = parseListSLT(out);
  auto member = passwordTrialEntry(records, {}, INT64_MAX);
  if (!member) return std::nullopt;
  way.member = std::move(*member);
  for (const auto& r : records) {
    if (!r.is_object() || !r.contains("Type")) continue;
    if (auto t = r.find("Type"); t->is_string() && *t == "zip") way.zip = true;
    if (auto c = r.find("Comment"); c != r.end() && c->is_string()) way.comment = *c;
  }
  return way;
}

std::optional<size_t> tryInParallel(size_t count, size_t workers, std::stop_token token,
                                    const std::function<bool(size_t, std::stop_token)>& check,
                                    const std::function<void(size_t, size_t)>& progress) {
  if (count == 0) return std::nullopt;
  std::stop_source found;
  std::stop_callback relay(token, [&found] { found.request_stop(); });
  std::atomic<size_t> next{0}, done{0}, winner{count};
  auto work = [&] {
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= count || found.stop_requested()) return;
      const bool right = check(i, found.get_token());
      if (right) {
        size_t none = count;
        winner.compare_exchange_strong(none, i);
        found.request_stop();
        return;
      }
      if (found.stop_requested()) return;
      const size_t d = done.fetch_add(1) + 1;
      if (progress) progress(d, count);
    }
  };
  {
    std::vector<std::jthread> pool;
    const size_t n = std::clamp<size_t>(workers, 1, count);
    for (size_t w = 1; w < n; ++w) pool.emplace_back(work);
    work();
  }
  if (winner.load() < count && !token.stop_requested()) return winner.load();
  return std::nullopt;
}

}  // namespace tdr
