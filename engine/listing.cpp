// Listing an archive and hashing files: synchronous runs whose output becomes records.
#include "engine/commands.h"
#include "engine/parsers.h"
#include "engine/plan.h"
#include "engine/seven_z_engine.h"
#include "engine/tarball.h"

namespace tdr {
ojson SevenZEngine::TdrListArchive(const std::string& archive, const std::string& password,
                                   std::stop_token token) {
  if (archive.empty()) return failureResult("请选择归档文件");
  const ArchiveLayers layers = findLayers(*this, token, archive);
  RunPlan plan;
  planListing(layers, archive, passwordInput(password), plan);
  RunOutput r = runPlan(token, plan, ProgressFn{}, std::string::npos);
  if (token.stop_requested()) return failureResult("已取消");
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
  if (layers.tarball()) tarballListing(layers, archive, o);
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
  o["note"] = "引擎: 7-Zip-zstd-crypto SHA256";
  return o;
}

}  // namespace tdr
