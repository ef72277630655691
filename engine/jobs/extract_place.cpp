#include "engine/jobs/extract_place.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <unordered_set>

#include "base/utf8_path.h"
#include "engine/read/text.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Extensions of archives whose whole name is dropped.
constexpr std::array kArchiveExts = {
    "7z",  "zip", "rar", "tar", "tgz",  "tbz", "tbz2", "txz", "tzst", "tlz", "taz", "cab", "iso",
    "wim", "arj", "lzh", "lha", "cpio", "jar", "xar",  "dmg", "zipx", "apk", "deb", "rpm"};
// Single-stream extensions: one can stand over a tar ("x.tar.gz").
constexpr std::array kStreamExts = {"gz", "bz2", "xz", "zst", "lzma", "lz", "z", "lz4", "br"};

bool oneOf(std::string_view ext, const auto& list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// The extension after the last dot (empty when there is none, or the dot starts the name).
std::string_view lastExt(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view dropExt(std::string_view name) { return name.substr(0, name.rfind('.')); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::string archiveStem(std::string_view fileName) {
  std::string_view name = fileName;
  std::string ext = asciiLower(lastExt(name));
  // A numbered volume: "x.7z.001", "x.zip.002"; the number goes only when an archive's
  // extension stands before it.
  if (allDigits(ext) && oneOf(asciiLower(lastExt(dropExt(name))), kArchiveExts)) {
    name = dropExt(name);
    ext = asciiLower(lastExt(name));
  }
  // The older volume names of a set: "x.r00", "x.z01".
  if (ext.size() == 3 && (ext[0] == 'r' || ext[0] == 'z') && allDigits(ext.substr(1))) {
    name = dropExt(name);
  } else if (oneOf(ext, kArchiveExts)) {
    name = dropExt(name);
    // "x.part1.rar", "x.part01.7z"
    const std::string part = asciiLower(lastExt(name));
    if (part.size() > 4 && part.starts_with("part") && allDigits(part.substr(4)))
      name = dropExt(name);
  } else if (oneOf(ext, kStreamExts)) {
    name = dropExt(name);
    if (asciiLower(lastExt(name)) == "tar") name = dropExt(name);
  }
  if (name.empty()) return std::string(fileName);
  return std::string(name);
}

std::vector<std::string> topItems(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& p : paths) {
    std::string_view v = p;
    // A leading separator or "./" says nothing about the item.
    while (!v.empty() && (v.front() == '/' || v.front() == '\\')) v.remove_prefix(1);
    while (v.starts_with("./") || v.starts_with(".\\")) v.remove_prefix(2);
    const size_t cut = v.find_first_of("/\\");
    std::string first(v.substr(0, cut));
    if (first.empty() || first == ".") continue;
    if (seen.insert(first).second) out.push_back(std::move(first));
  }
  return out;
}

std::expected<fs::path, std::string> claimExtractFolder(const fs::path& parent,
                                                        const std::string& archiveName,
                                                        const std::vector<std::string>& paths) {
  const std::vector<std::string> top = topItems(paths);
  if (top.size() == 1 && !present(parent / pathFromUtf8(top.front()))) return parent;
  const std::string stem = archiveStem(archiveName);
  std::error_code ec;
  fs::create_directories(parent, ec);
  for (int n = 1; n < 10000; ++n) {
    const fs::path candidate =
        parent / pathFromUtf8(n == 1 ? stem : stem + " (" + std::to_string(n) + ")");
    if (present(candidate)) continue;
    // Made here, so a second extraction that looks at the same moment takes the next name.
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec && !present(candidate))
      return std::unexpected("无法创建文件夹 " + utf8Of(candidate) + ": " + ec.message());
  }
  return std::unexpected("无法在 " + utf8Of(parent) + " 中为 " + stem + " 取得文件夹名");
}

}  // namespace tdr
