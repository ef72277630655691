// Listing an archive and hashing files: synchronous runs whose output becomes answers.
#include <algorithm>

#include "engine/jobs/commands.h"
#include "engine/jobs/stream_tools.h"
#include "engine/jobs/tarball.h"
#include "engine/read/archive_kind.h"
#include "engine/read/engine_info.h"
#include "engine/read/failure_text.h"
#include "engine/read/hash_table.h"
#include "engine/read/name_encoding.h"
#include "engine/read/name_encoding_table.h"
#include "engine/read/zs_methods.h"
#include "engine/run/plan.h"
#include "engine/seven_z_engine.h"

namespace tdr {

NameReading legacyNameReading() {
  NameReading r;
  r.choose = [](const std::vector<std::string>& oddNames, const std::string& requested) {
    return chooseNameEncoding(oddNames, requested);
  };
  // Component by component: parts that are UTF-8 already stay as they are, and a part that
  // doesn't read shows U+FFFD rather than losing the whole path.
  r.decode = [](std::string_view raw, const std::string& encoding) -> std::optional<std::string> {
    return showName(raw, encoding).text;
  };
  r.chooseZip = [](const std::vector<std::string>& unflagged, const std::string& requested) {
    return chooseZipNameEncoding(unflagged, requested);
  };
  r.decodeLegacy = [](std::string_view raw,
                      const std::string& encoding) -> std::optional<std::string> {
    return showLegacyName(raw, encoding).text;
  };
  return r;
}

namespace {

// The answer with the words about the password found for the user as its first member: the
// answer may be long, so the key goes into its text.
JsonText withFoundPassword(JsonText answer, const std::string& text) {
  if (answer.text.empty() || answer.text.front() != '{') return answer;
  ojson key = ojson::object();
  key["password_found"] = text;
  std::string member = toJsonText(key);
  member = member.substr(1, member.size() - 2);
  const bool empty = answer.text.size() >= 2 && answer.text[1] == '}';
  answer.text.insert(1, empty ? member : member + ",");
  return answer;
}

using Decoder = std::function<std::optional<std::string>(std::string_view)>;

// Why names can't be read with encoding, or nothing.
std::optional<std::string> refuseEncoding(const std::string& encoding, const NameReading& reading) {
  const bool automatic = encoding.empty() || encoding == "auto";
  const bool known = NameEncoding::fromRequest(encoding).has_value();
  if (!automatic && encoding != "UTF-8" && !(known && reading.decode))
    return "不支持的文件名编码: " + encoding;
  return std::nullopt;
}

// A tarball's outer layer as the listing's answer names it; nothing for any other archive.
std::optional<OuterLayer> outerLayerOf(const ArchiveLayers& layers, const std::string& archive) {
  if (!layers.tarball()) return std::nullopt;
  OuterLayer outer;
  for (const auto& rec : layers.outerRecords) outer.records.push_back(toJsonText(rec));
  outer.innerName = layers.innerName;
  outer.path = archive;
  outer.type = layers.typeName();
  return outer;
}

// The reader of one listing's text, made again when the names are read once more with another
// encoding.
class ListingReader {
 public:
  ListingReader(const NameReading& reading, ListingShape shape, std::optional<OuterLayer> outer)
      : reading_(reading), shape_(shape), outer_(std::move(outer)) {}
  // A fresh stream reading names with enc ("UTF-8": as they are); with onlyOdd only those that
  // aren't UTF-8.
  ListingStream& restart(const std::string& enc, bool onlyOdd) {
    stream_.reset();
    stream_.emplace(shape_, enc == "UTF-8" ? Decoder{} : decoderFor(reading_.decode, enc), onlyOdd);
    if (outer_) stream_->setOuterLayer(*outer_);
    if (enc != "UTF-8" && enc != "raw")
      stream_->setLegacyDecode(decoderFor(reading_.decodeLegacy, enc));
    return *stream_;
  }
  ListingStream& stream() { return *stream_; }

 private:
  template <typename Decode>
  static Decoder decoderFor(const Decode& decode, const std::string& enc) {
    if (!decode) return {};
    return [decode, enc](std::string_view raw) { return decode(raw, enc); };
  }
  const NameReading& reading_;
  ListingShape shape_;
  std::optional<OuterLayer> outer_;
  std::optional<ListingStream> stream_;
};

// The answer to a listing the archiver failed, or one of a program without an archive after
// it; nothing for a listing to answer with.
std::optional<JsonText> listingFailure(const RunOutput& r, ListingStream& stream,
                                       const std::string& archive) {
  if (!r.ok() && saysBrokenProgram(r.stderrText))
    return JsonText{
        toJsonText(failureResult("读取归档失败: " + std::string(kProgramWithoutArchive)))};
  if (!r.ok()) {
    Failure f = explainFailure(r.stderrText, r.failure, archive);
    ojson o = failureResult("读取归档失败: " + f.text);
    o["raw"] = stream.takeText();
    // The page asks for the password instead of showing a dead end.
    o["need_password"] = f.kind == FailureKind::NeedPassword;
    return JsonText{toJsonText(o)};
  }
  // A program without an archive after it: the archiver lists its sections, which are
  // nothing to extract. A self-extracting one is named by its archive's type instead.
  if (isProgramType(stream.archiveType()))
    return JsonText{
        toJsonText(failureResult("读取归档失败: " + std::string(kProgramWithoutArchive)))};
  // An archive of the ZS engine's methods lists, but nothing of it can be read here.
  if (auto zs = zsMethodIn(stream.method().value_or("")))
    return JsonText{toJsonText(failureResult(zsMethodMessage(*zs)))};
  return std::nullopt;
}

// With the encoding left to the engine: the one the names are read with, they read again with it
// from the kept text when it isn't UTF-8 (the first answer's parts withdrawn first).
NameEncodingNote settleEncoding(ListingReader& reader, const NameReading& reading,
                                const std::string& encoding, const ListingParts* parts,
                                bool handedOut) {
  const bool automatic = encoding.empty() || encoding == "auto";
  NameEncodingNote note{automatic ? "UTF-8" : encoding, automatic};
  ListingStream& stream = reader.stream();
  // A zip's unflagged names are decided together; in other archives, the names that aren't
  // UTF-8.
  const bool zipNames = !stream.unflaggedNames().empty() && reading.chooseZip;
  if (!automatic || (!zipNames && stream.oddNames().empty())) return note;
  note.encoding = "raw";
  if (zipNames)
    note.encoding = reading.chooseZip(stream.unflaggedNames(), encoding);
  else if (reading.choose && reading.decode)
    note.encoding = reading.choose(stream.oddNames(), encoding);
  if (note.encoding != "UTF-8" && note.encoding != "raw" && reading.decode) {
    // Read again from the kept text, now with the chosen encoding; the first answer goes
    // before the second is written.
    std::string text = stream.takeText();
    if (parts && handedOut) parts->restart();
    reader.restart(note.encoding, /*onlyOdd=*/true).feedWhole(std::move(text));
  }
  return note;
}

}  // namespace

JsonText SevenZEngine::listing(const std::string& given, const std::string& password,
                               const std::string& encoding, ListingShape shape,
                               std::stop_token token, const ListingParts* parts) {
  if (given.empty()) return {toJsonText(failureResult("请选择归档文件"))};
  // A later volume of a set is read from the set's first.
  const std::string archive = firstVolumeOf(given);
  if (std::string notice = laterVolumeNotice(archive); !notice.empty())
    return {toJsonText(failureResult(notice))};
  if (std::string refusal = specialFileRefusal(archive); !refusal.empty())
    return {toJsonText(failureResult("读取归档失败: " + refusal))};
  if (auto refused = refuseEncoding(encoding, nameReading))
    return {toJsonText(failureResult(*refused))};
  const bool automatic = encoding.empty() || encoding == "auto";

  // A tar inside a compressed stream is listed through a pipe: the stream's decompression into
  // the tar's listing.
  // Changes later made in place check that nobody else wrote the archive since this reading.
  const std::optional<FileStamp> stamp = stampOf(archive);
  const ArchiveLayers layers = findLayers(*this, token, archive);
  ListingReader reader(nameReading, shape, outerLayerOf(layers, archive));
  ListingStream* stream = &reader.restart(automatic ? std::string("UTF-8") : encoding, false);
  RunPlan plan;
  planListing(layers, archive, passwordInput(password), plan);
  // Read as it arrives: the answer is written while the archiver still lists.
  bool handedOut = false;
  auto feed = [&](std::string_view chunk) {
    stream->feed(chunk);
    if (parts && shape == ListingShape::View &&
        stream->entriesSincePart() >= (handedOut ? std::max<size_t>(parts->batch, 1) : 1)) {
      handedOut = true;
      parts->part(stream->takeViewPart());
    }
  };
  RunOutput r;
  // A stream that only its own program reads is listed by that program.
  if (auto byProgram = layers.tarball() ? std::nullopt : findProgramStream(*this, token, archive)) {
    ProgramListing listed = listProgramStream(*this, token, *byProgram, archive);
    r.stderrText = std::move(listed.stderrText);
    r.failure = std::move(listed.failure);
    if (r.ok()) feed(listed.text);
  } else {
    r = runPlanInto(token, plan, feed);
  }
  if (token.stop_requested()) return {toJsonText(failureResult("已取消"))};
  // Tried for the user first: the candidates of the archive and the book.
  if (!r.ok() && password.empty() && !saysBrokenProgram(r.stderrText) &&
      explainFailure(r.stderrText, r.failure, archive).kind == FailureKind::NeedPassword) {
    if (auto found = findPassword(archive, token); found && !token.stop_requested())
      return withFoundPassword(listing(given, found->password, encoding, shape, token, parts),
                               found->text);
  }
  if (auto failed = listingFailure(r, *stream, archive)) return std::move(*failed);
  noteArchiveUsed(archive);
  noteListed(archive, stamp);
  const NameEncodingNote note = settleEncoding(reader, nameReading, encoding, parts, handedOut);
  return {reader.stream().finish(note)};
}

JsonText SevenZEngine::TdrListArchive(const std::string& archive, const std::string& password,
                                      std::stop_token token) {
  return listing(archive, password, "", ListingShape::Records, token);
}

JsonText SevenZEngine::TdrListArchiveAs(const std::string& archive, const std::string& password,
                                        const std::string& encoding, std::stop_token token) {
  return listing(archive, password, encoding, ListingShape::Records, token);
}

JsonText SevenZEngine::TdrListArchiveView(const std::string& archive, const std::string& password,
                                          const std::string& encoding, std::stop_token token) {
  return listing(archive, password, encoding, ListingShape::View, token);
}

JsonText SevenZEngine::TdrListArchiveViewStreamed(const std::string& archive,
                                                  const std::string& password,
                                                  const std::string& encoding,
                                                  std::stop_token token,
                                                  const ListingParts& parts) {
  return listing(archive, password, encoding, ListingShape::View, token, &parts);
}

ojson SevenZEngine::TdrHash(const std::vector<std::string>& files, std::stop_token token) {
  return TdrHashWith(files, {"SHA256"}, std::move(token));
}

ojson SevenZEngine::TdrHashWith(const std::vector<std::string>& files,
                                const std::vector<std::string>& algorithms, std::stop_token token) {
  if (files.empty()) return failureResult("请选择文件");
  // The known digests, each once, in a fixed order (the page's choice order doesn't matter).
  static const std::vector<std::string> kKnown = {"CRC32", "SHA1", "SHA256", "MD5"};
  for (const auto& a : algorithms) {
    if (std::find(kKnown.begin(), kKnown.end(), a) == kKnown.end())
      return failureResult("不支持的校验算法: " + a);
  }
  std::vector<std::string> chosen;
  for (const auto& k : kKnown) {
    if (std::find(algorithms.begin(), algorithms.end(), k) != algorithms.end()) chosen.push_back(k);
  }
  if (chosen.empty()) return failureResult("请选择校验算法");
  // The archiver skips a missing file and still says "Everything is Ok".
  if (auto ok = checkSources(files); !ok) return failureResult("哈希失败: " + ok.error());
  // The archiver would wait on a FIFO for ever and read a device without end.
  for (const auto& f : files) {
    if (std::string refusal = specialFileRefusal(f, /*foldersAllowed=*/true); !refusal.empty())
      return failureResult("哈希失败: " + refusal);
  }
  RunPlan plan;
  auto names = plan.nameArguments(files);
  if (!names) return failureResult("哈希失败: " + names.error());
  plan.processes.push_back({hashArgs(*names, chosen), std::nullopt});
  // The table is read whole, so the whole output is kept.
  RunOutput r = runPlan(token, plan, ProgressFn{}, kKeepAllOutput);
  if (token.stop_requested()) return failureResult("已取消");
  if (!r.ok()) return failureResult("哈希失败: " + failureText(r.stderrText, r.failure));
  HashTable table = readHashTable(files, r.stdoutText, chosen);
  if (!table.error.empty()) return failureResult("哈希失败: " + table.error);
  ojson o = ojson::object();
  o["code"] = 0;
  o["results"] = std::move(table.results);
  // The run names its own engine on its first line; the probe's answer is the fallback.
  std::string version = engineVersionLine(r.stdoutText);
  if (!version.starts_with("7-Zip")) version = engineVersion();
  o["note"] = engineTexts(version).hashNote;
  o["algorithms"] = chosen;
  return o;
}

}  // namespace tdr
