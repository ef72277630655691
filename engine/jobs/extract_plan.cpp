#include "engine/jobs/extract_plan.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "engine/jobs/commands.h"
#include "engine/read/name_encoding.h"
#include "engine/read/parsers.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string field(const ojson& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The first `parts` components of a path.
std::string leadingComponents(const std::string& path, size_t parts) {
  size_t end = 0;
  for (size_t k = 0; k < parts; ++k) {
    end = path.find('/', k == 0 ? 0 : end + 1);
    if (end == std::string::npos) return path;
  }
  return path.substr(0, end);
}

bool isAutomatic(const std::string& requested) { return requested.empty() || requested == "auto"; }

bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

std::vector<ListedEntry> listedEntries(const ojson& records) {
  std::vector<ListedEntry> out;
  if (!records.is_array()) return out;
  // The leading records describe the archive, each with its "Type": one normally, a tarball's
  // two, a volume set's three (the split, the inner archive's name, the inner archive).
  size_t header = 0;
  for (size_t i = 0; i < records.size() && i < 3; ++i) {
    if (records[i].is_object() && records[i].contains("Type")) header = i + 1;
  }
  for (size_t i = header; i < records.size(); ++i) {
    const ojson& r = records[i];
    if (!r.is_object() || !r.contains("Path")) continue;
    ListedEntry e;
    e.raw = field(r, "Path");
    e.folder = field(r, "Folder") == "+" || field(r, "Attributes").starts_with("D");
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> oddPaths(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> odd;
  for (const auto& e : entries) {
    if (!isUtf8(e.raw)) odd.push_back(e.raw);
  }
  return odd;
}

std::expected<std::vector<std::string>, std::string> rawNamesOf(
    const std::vector<ListedEntry>& entries, const std::vector<std::string>& chosen,
    const std::string& encoding) {
  std::vector<std::string> shown;
  shown.reserve(entries.size());
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < entries.size(); ++i) {
    shown.push_back(showName(entries[i].raw, encoding).text);
    byName.emplace(entries[i].raw, i);
  }
  // A shown name never hides an entry whose bytes are the chosen text.
  for (size_t i = 0; i < entries.size(); ++i) byName.emplace(shown[i], i);

  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (const auto& c : chosen) {
    std::string raw;
    if (auto it = byName.find(c); it != byName.end()) {
      raw = entries[it->second].raw;
    } else if (!c.empty()) {
      // A folder without an entry of its own: its members name it.
      const size_t parts = static_cast<size_t>(std::count(c.begin(), c.end(), '/')) + 1;
      for (size_t i = 0; i < entries.size() && raw.empty(); ++i) {
        if (under(shown[i], c) || under(entries[i].raw, c))
          raw = leadingComponents(entries[i].raw, parts);
      }
    }
    if (raw.empty()) return std::unexpected("归档中没有: " + c);
    if (taken.insert(raw).second) names.push_back(std::move(raw));
  }
  return names;
}

namespace {

// The names that stay as bytes when nothing is converted, among those extracted.
size_t rawNameCount(const std::vector<ListedEntry>& entries,
                    const std::vector<std::string>& names) {
  size_t n = 0;
  for (const auto& e : entries) {
    if (isUtf8(e.raw)) continue;
    bool chosen = names.empty();
    for (size_t k = 0; k < names.size() && !chosen; ++k)
      chosen = e.raw == names[k] || under(e.raw, names[k]);
    if (chosen) ++n;
  }
  return n;
}

}  // namespace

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

std::expected<void, std::string> planExtract(const SevenZEngine& engine, ExtractJob& job,
                                             RunPlan& plan, std::stop_token token) {
  const ExtractReq& req = job.req;
  const auto password = passwordInput(req.Password);
  RunOutput listed = engine.run7z(token, listArgs(req.Archive), {}, password);
  if (token.stop_requested()) return std::unexpected("已取消");
  if (!listed.ok()) {
    // Nothing depends on the names: the archiver's own run says what is wrong, as it always did.
    if (req.Entries.empty() && isAutomatic(req.NameEncoding)) {
      plan.processes.push_back({extractArgs(req), password});
      return {};
    }
    return std::unexpected(cleanErr(listed.err, listed.error, req.Archive));
  }
  const std::vector<ListedEntry> entries = listedEntries(parseListSLT(listed.out));
  listed = RunOutput{};
  const std::vector<std::string> odd = oddPaths(entries);
  job.encoding = chooseNameEncoding(odd, req.NameEncoding);

  std::vector<std::string> names;
  if (!req.Entries.empty()) {
    auto raw = rawNamesOf(entries, req.Entries, job.encoding);
    if (!raw) return std::unexpected(raw.error());
    names = std::move(*raw);
  }

  ExtractReq run = req;
  const bool convert = !odd.empty() && job.encoding != "UTF-8" && job.encoding != "raw";
  if (convert) {
    // The move out of the staging folder knows only overwrite and skip.
    if (req.Conflict == "rename")
      return std::unexpected(
          "此归档的文件名需要转换编码，无法使用“自动重命名”，请选择“覆盖”或“跳过”");
    auto staging = makeStagingFolder(req.Dest);
    if (!staging) return std::unexpected(staging.error());
    job.staging = *staging;
    plan.addTemporaryFolder(*staging);
    run.Dest = staging->string();
    run.Overwrite = true;  // the staging folder starts empty
  } else {
    job.rawNames = rawNameCount(entries, names);
  }
  std::vector<std::string> args = extractArgs(run);
  if (!names.empty()) {
    auto named = entryArguments(plan, names);
    if (!named) return std::unexpected(named.error());
    args.insert(args.end(), named->begin(), named->end());
  }
  plan.processes.push_back({std::move(args), password});
  return {};
}

std::expected<std::string, std::string> finishExtract(ExtractJob& job) {
  MoveReport report;
  report.undecodable = job.rawNames;
  if (!job.staging.empty()) {
    auto moved = moveIntoPlace(job.staging, job.req.Dest, job.encoding, job.req.Overwrite);
    // What was skipped goes before the task says it is done (the plan would remove it later).
    std::error_code ec;
    fs::remove_all(job.staging, ec);
    if (!moved) return std::unexpected(moved.error());
    report = *moved;
  }
  std::string text = "解压完成: " + job.req.Dest;
  if (report.undecodable > 0)
    text += "（" + std::to_string(report.undecodable) + " 个文件名无法识别，保留原始字节）";
  if (report.renamed > 0)
    text += "（" + std::to_string(report.renamed) + " 个文件名转换后重名，已加序号）";
  return text;
}

}  // namespace tdr
