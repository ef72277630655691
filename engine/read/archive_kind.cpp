// Archive or not: the archiver names the type, an allow-list decides.
#include "engine/read/archive_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "engine/jobs/commands.h"
#include "engine/read/parsers.h"
#include "engine/seven_z_engine.h"

namespace tdr {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::vector<std::string> archiveKindArgs(const std::string& path) {
  // "-x!*" excludes every entry: the archive is opened (its type and properties printed) but
  // nothing is listed, so a huge archive answers as fast as a small one.
  return {"l", "-slt", "-sccUTF-8", "-scsUTF-8", "-p", "-x!*", pathArg(path)};
}

bool isArchiveType(std::string_view type, std::string_view path) {
  // The archiver's names, lower-cased. "split" is absent on purpose: the first volume of a
  // split archive is named by its inner type, which is listed last.
  static constexpr std::array<std::string_view, 21> kArchives = {
      "7z",  "tar", "gzip", "bzip2", "xz",  "zstd", "lzma",     "lzma86", "cab", "iso", "udf",
      "rpm", "ar",  "cpio", "arj",   "lzh", "wim",  "squashfs", "xar",    "z",   "zip"};
  const std::string t = lower(type);
  if (std::find(kArchives.begin(), kArchives.end(), t) == kArchives.end()) return false;
  if (t != "zip") return true;
  const std::string p = lower(path);
  return endsWith(p, ".zip") || endsWith(p, ".jar");
}

bool saysEncryptedArchive(std::string_view out, std::string_view err) {
  constexpr std::string_view kText = "Cannot open encrypted archive";
  return out.find(kText) != std::string_view::npos || err.find(kText) != std::string_view::npos;
}

bool SevenZEngine::isArchive(const std::string& path) const {
  RunOutput r = run7z(std::stop_token{}, archiveKindArgs(path));
  if (saysEncryptedArchive(r.out, r.err)) return true;
  if (!r.ok()) return false;
  const ojson summary = parseSummary(r.out);
  auto type = summary.find("type");
  return type != summary.end() && type->is_string() &&
         isArchiveType(type->get<std::string>(), path);
}

}  // namespace tdr
