// Listing an archive and hashing files: synchronous runs whose output becomes answers.
#include <algorithm>

#include "engine/commands.h"
#include "engine/parsers.h"
#include "engine/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {
namespace {

// The encodings a caller may ask names to be read with.
constexpr std::string_view kNameEncodings[] = {"GBK", "Big5", "Shift_JIS", "EUC-KR", "CP437"};

}  // namespace

JsonText SevenZEngine::listing(const std::string& archive, const std::string& password,
                               const std::string& encoding, ListingShape shape) {
  if (archive.empty()) return {toJsonText(failureResult("请选择归档文件"))};
  const bool automatic = encoding.empty() || encoding == "auto";
  const bool known = std::find(std::begin(kNameEncodings), std::end(kNameEncodings), encoding) !=
                     std::end(kNameEncodings);
  if (!automatic && encoding != "UTF-8" && !(known && nameReading.decode))
    return {toJsonText(failureResult("不支持的文件名编码: " + encoding))};
  auto decoderFor = [this](const std::string& enc) {
    return [decode = nameReading.decode, enc](std::string_view raw) { return decode(raw, enc); };
  };

  std::optional<ListingStream> stream;
  if (!automatic && encoding != "UTF-8")
    stream.emplace(shape, decoderFor(encoding));
  else
    stream.emplace(shape);
  RunPlan plan;
  plan.processes.push_back({listArgs(archive), passwordInput(password)});
  // Read as it arrives: the answer is written while the archiver still lists.
  RunOutput r = runPlanInto(std::stop_token{}, plan,
                            [&stream](std::string_view chunk) { stream->feed(chunk); });
  if (!r.ok()) {
    Failure f = explainFailure(r.err, r.error, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["raw"] = stream->takeText();
    // The page asks for the password instead of showing a dead end.
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return {toJsonText(o)};
  }
  noteArchiveUsed(archive);
  NameEncodingNote note{automatic ? "UTF-8" : encoding, automatic};
  if (automatic && !stream->oddNames().empty()) {
    note.encoding = "raw";
    if (nameReading.choose && nameReading.decode) {
      note.encoding = nameReading.choose(stream->oddNames(), encoding);
      if (note.encoding != "UTF-8" && note.encoding != "raw") {
        // Read again from the kept text, now with the chosen encoding; the first answer goes
        // before the second is written.
        std::string text = stream->takeText();
        stream.reset();
        stream.emplace(shape, decoderFor(note.encoding), /*onlyOdd=*/true);
        stream->feedWhole(std::move(text));
      }
    }
  }
  return {stream->finish(note)};
}

JsonText SevenZEngine::TdrListArchive(const std::string& archive, const std::string& password) {
  return listing(archive, password, "", ListingShape::Records);
}

JsonText SevenZEngine::TdrListArchiveAs(const std::string& archive, const std::string& password,
                                        const std::string& encoding) {
  return listing(archive, password, encoding, ListingShape::Records);
}

JsonText SevenZEngine::TdrListArchiveView(const std::string& archive, const std::string& password,
                                          const std::string& encoding) {
  return listing(archive, password, encoding, ListingShape::View);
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
