#include "engine/read/failure_text.h"

#include <algorithm>

#include "engine/read/path_separator.h"
#include "engine/read/text.h"

namespace tdr {
namespace {

// At most max bytes of s, cut before a character rather than inside one; "…" marks a cut.
std::string excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimSpace(s.substr(0, cut))) + "…";
}

struct FailureRule {
  FailureKind kind;
  std::string_view sentence;
  std::vector<std::string_view> keys;
};

// In order: the first rule with a key anywhere in the archiver's words decides. A wrong
// password also shows as a data error, and a cut-off volume set as a damaged archive, so the
// more telling causes come first.
const std::vector<FailureRule>& failureRules() {
  static const std::vector<FailureRule> rules = {
      {FailureKind::NeedPassword, "此归档已加密，需要输入密码", {"Break signaled"}},
      {FailureKind::WrongPassword, "密码错误", {"Wrong password"}},
      {FailureKind::NoSpace,
       "磁盘空间不足",
       {"No space left on device", "errno=28 ", "not enough space on the disk"}},
      {FailureKind::PermissionDenied,
       "没有权限访问",
       {"Permission denied", "errno=13 ", "Access is denied"}},
      {FailureKind::MissingVolume, "分卷缺失或不完整", {"Missing volume"}},
      {FailureKind::Damaged,
       "归档已损坏",
       {"CRC Failed", "Data Error", "Data error", "Headers Error", "Unexpected end of archive",
        "Unexpected end of data", "Cannot open the file as [",
        "data after the end of the payload data",
        // zstd, brotli and lz4 on a stream cut short or damaged
        "premature end", "corrupt input", "Unfinished stream"}},
      {FailureKind::NotArchive,
       "不是归档文件，或格式无法识别",
       {"Cannot open the file as archive", "Can not open the file as archive",
        "Can't open as archive", "Is not archive",
        // zstd and lz4 on what isn't their stream
        ": unsupported format", "Unrecognized header"}},
      {FailureKind::MissingFile,
       "找不到文件",
       {"No such file or directory", "errno=2 ", "cannot find the file", "cannot find the path"}},
      {FailureKind::UnsupportedFormat, "引擎不能写入这种归档格式", {"Unsupported archive type"}},
      {FailureKind::UnsupportedMethod, "引擎不支持此归档所用的压缩方法", {"Unsupported Method"}},
      {FailureKind::MethodNotAllowed,
       "所选格式不支持这种压缩方法或参数",
       {"E_NOTIMPL", "E_INVALIDARG", "Not implemented"}},
      {FailureKind::CannotWrite,
       "无法写入目标位置",
       {"Cannot create folder", "Cannot create output directory", "Cannot open output file",
        "cannot open file"}},
      {FailureKind::NoFiles, "没有可处理的文件", {"No files to process"}},
  };
  return rules;
}

// The line of text that holds position at, without the archiver's "ERROR: " and the like.
std::string_view lineAt(std::string_view text, size_t at) {
  size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  size_t end = text.find('\n', at);
  std::string_view line = trimSpace(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  for (std::string_view lead : {"Open ERROR:", "System ERROR:", "ERROR:", "WARNING:"}) {
    if (startsWith(line, lead)) {
      line = trimSpace(line.substr(lead.size()));
      break;
    }
  }
  return line;
}

// The file a missing-file or permission line names: after the reason on the same line
// ("... : Permission denied : ro/src"), or alone on the next line ("WARNING: errno=2 : No such
// file or directory" then the path).
std::string_view namedFile(std::string_view text, size_t keyAt, std::string_view key) {
  size_t end = text.find('\n', keyAt);
  std::string_view after =
      text.substr(keyAt + key.size(), end == std::string_view::npos ? std::string_view::npos
                                                                    : end - keyAt - key.size());
  if (size_t sep = after.find(" : "); sep != std::string_view::npos) {
    return trimSpace(after.substr(sep + 3));
  }
  if (!trimSpace(after).empty() || end == std::string_view::npos) return {};
  size_t nextEnd = text.find('\n', end + 1);
  std::string_view next = text.substr(
      end + 1, nextEnd == std::string_view::npos ? std::string_view::npos : nextEnd - end - 1);
  if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
  if (next.empty() || startsWith(next, "ERROR") || startsWith(next, "WARNING") ||
      startsWith(next, "System ERROR") || startsWith(next, "errno=")) {
    return {};
  }
  return next;
}

// A volume of a set: the name ends in "." and three or more digits (".001").
bool isVolumeName(std::string_view archive) {
  while (!archive.empty() && (archive.back() == '/' || archive.back() == '\\'))
    archive.remove_suffix(1);
  std::string_view name = archive.substr(archive.find_last_of("/\\") + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 < 3) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (!isDigit(name[i])) return false;
  }
  return true;
}

}  // namespace

Failure explainFailure(std::string_view stderrText, std::string_view error,
                       std::string_view archive) {
  constexpr size_t kWordsLimit = 160, kNameLimit = 200;
  std::string_view text = trimSpace(stderrText);
  if (text.empty()) {
    std::string_view own = trimSpace(error);
    // The runner's own failures are already Chinese sentences; its plain ones ("exit status 2",
    // "killed by signal 9") get one.
    if (!own.empty() && static_cast<unsigned char>(own.front()) >= 0x80)
      return {FailureKind::Other, std::string(own)};
    if (own.empty()) own = "exit status ?";
    return {FailureKind::Other, "引擎运行失败 (" + excerpt(own, kWordsLimit) + ")"};
  }
  for (const FailureRule& rule : failureRules()) {
    for (std::string_view key : rule.keys) {
      size_t at = text.find(key);
      if (at == std::string_view::npos) continue;
      FailureKind kind = rule.kind;
      std::string_view sentence = rule.sentence;
      // A set cut short by a missing volume reads like a damaged archive.
      if (kind == FailureKind::Damaged && !archive.empty() && isVolumeName(archive) &&
          text.find("Unexpected end of archive") != std::string_view::npos) {
        kind = FailureKind::MissingVolume;
        sentence = "分卷缺失或不完整";
        at = text.find("Unexpected end of archive");
      }
      if (kind == FailureKind::NeedPassword) return {kind, std::string(sentence)};
      std::string out(sentence);
      std::string_view words = lineAt(text, at);
      if (kind == FailureKind::MissingFile || kind == FailureKind::PermissionDenied) {
        std::string_view file = namedFile(text, at, key);
        if (!file.empty()) {
          out += ": " + excerpt(file, kNameLimit);
          if (words.ends_with(file)) words = trimSpace(words.substr(0, words.size() - file.size()));
        }
      }
      // "Wrong password? : " before a name on the next line leaves a dangling colon.
      while (words.ends_with(":")) words = trimSpace(words.substr(0, words.size() - 1));
      if (!words.empty()) out += " (" + excerpt(words, kWordsLimit) + ")";
      return {kind, std::move(out)};
    }
  }
  // Unknown words: the first line that says something, after the archiver's "ERROR:" label.
  std::string_view words;
  for (size_t at = 0; at < text.size() && words.empty();) {
    words = lineAt(text, at);
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (words.empty()) words = trimSpace(error);
  if (words.empty()) return {FailureKind::Other, "引擎报告错误"};
  return {FailureKind::Other, "引擎报告错误 (" + excerpt(words, kWordsLimit) + ")"};
}

std::vector<std::string> writtenFromWrongPassword(std::string_view stderrText) {
  static constexpr std::string_view kKey = "Wrong password? : ";
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = stderrText.find(kKey, at)) != std::string_view::npos) {
    at += kKey.size();
    size_t end = stderrText.find('\n', at);
    std::string name(
        stderrText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (listedPathSeparator() != '/')
      std::replace(name.begin(), name.end(), listedPathSeparator(), '/');
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> namedInErrors(std::string_view stderrText) {
  static constexpr std::string_view kSep = " : ";
  std::vector<std::string> names;
  for (size_t at = 0; at < stderrText.size();) {
    size_t end = stderrText.find('\n', at);
    if (end == std::string_view::npos) end = stderrText.size();
    std::string_view line = stderrText.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view lead = trimSpace(line);
    if (!startsWith(lead, "ERROR:") && !startsWith(lead, "System ERROR:")) continue;
    const size_t sep = line.rfind(kSep);
    if (sep == std::string_view::npos || sep + kSep.size() >= line.size()) continue;
    std::string name(line.substr(sep + kSep.size()));
    if (listedPathSeparator() != '/')
      std::replace(name.begin(), name.end(), listedPathSeparator(), '/');
    names.push_back(std::move(name));
  }
  return names;
}

std::string failureText(std::string_view stderrText, std::string_view error,
                        std::string_view archive) {
  return explainFailure(stderrText, error, archive).text;
}
}  // namespace tdr
