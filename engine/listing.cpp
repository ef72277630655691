// Listing an archive and hashing files: synchronous runs whose output becomes records.
#include "engine/commands.h"
#include "engine/parsers.h"
#include "engine/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {
ojson SevenZEngine::TdrListArchive(const std::string& archive, const std::string& password) {
  if (archive.empty()) return failureResult("请选择归档文件");
  RunOutput r = run7z(std::stop_token{}, listArgs(archive), {}, passwordInput(password));
  if (!r.ok()) {
    Failure f = explainFailure(r.err, r.error, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["raw"] = std::move(r.out);
    // The page asks for the password instead of showing a dead end.
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return o;
  }
  noteArchiveUsed(archive);
  ojson o = ojson::object();
  o["code"] = 0;
  o["entries"] = parseListSLT(r.out);
  o["summary"] = parseSummary(r.out);
  return o;
}

ojson SevenZEngine::TdrHash(const std::vector<std::string>& files) {
  if (files.empty()) return failureResult("请选择文件");
  // The archiver skips a missing file and still says "Everything is Ok".
  if (auto ok = checkSources(files); !ok) return failureResult("哈希失败: " + ok.error());
  RunPlan plan;
  auto names = plan.nameArguments(files);
  if (!names) return failureResult("哈希失败: " + names.error());
  plan.processes.push_back({hashArgs(*names), std::nullopt});
  // The table is read whole, so the whole output is kept.
  RunOutput r = runPlan(std::stop_token{}, plan, ProgressFn{}, std::string::npos);
  if (!r.ok()) return failureResult("哈希失败: " + cleanErr(r.err, r.error));
  HashTable table = readHashTable(files, r.out);
  if (!table.error.empty()) return failureResult("哈希失败: " + table.error);
  ojson o = ojson::object();
  o["code"] = 0;
  o["results"] = std::move(table.results);
  // The run names its own engine on its first line; the probe's answer is the fallback.
  std::string version = engineVersionLine(r.out);
  if (!version.starts_with("7-Zip")) version = engineVersion();
  o["note"] = engineTexts(version).hashNote;
  return o;
}

}  // namespace tdr
