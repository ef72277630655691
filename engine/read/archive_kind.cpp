// Archive or not: the archiver names the type, an allow-list decides.
#include "engine/read/archive_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/utf8_path.h"
#include "engine/read/text.h"

namespace tdr {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool isFile(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::string specialFileRefusal(const std::string& path, bool foldersAllowed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Through a symbolic link: what the archiver would open.
  const fs::file_status st = fs::status(pathFromUtf8(path), ec);
  const char* what = nullptr;
  switch (st.type()) {
    case fs::file_type::fifo:
      what = "命名管道";
      break;
    case fs::file_type::character:
    case fs::file_type::block:
      what = "设备";
      break;
    case fs::file_type::socket:
      what = "套接字";
      break;
    case fs::file_type::directory:
      if (!foldersAllowed) what = "文件夹";
      break;
    case fs::file_type::unknown:
      if (!ec) what = "特殊文件";
      break;
    default:
      break;
  }
  if (!what) return {};
  return "不是普通文件（" + std::string(what) + "）: " + path;
}

namespace {

// A name of a later volume of a set: the set's first volume's path (whether it is there or not)
// and which volume this is, counting from 1.
struct LaterVolume {
  std::string first;
  unsigned long long number = 0;
};

std::optional<LaterVolume> laterVolumeOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string low = asciiLower(path);
  const size_t dot = low.rfind('.');
  if (dot == std::string::npos || dot < nameAt) return std::nullopt;
  const std::string_view ext = std::string_view(low).substr(dot + 1);
  if (ext == "rar") {
    // "name.partN.rar": the same number of digits, counting from 1.
    const size_t part = low.rfind(".part", dot);
    if (part == std::string::npos || part < nameAt) return std::nullopt;
    const std::string_view digits = std::string_view(low).substr(part + 5, dot - part - 5);
    if (!allDigits(digits)) return std::nullopt;
    const unsigned long long n = std::stoull(std::string(digits));
    if (n <= 1) return std::nullopt;
    return LaterVolume{
        path.substr(0, part + 5) + std::string(digits.size() - 1, '0') + "1" + path.substr(dot), n};
  }
  if (ext.size() >= 3 && ext[0] == 'r' && allDigits(ext.substr(1))) {
    // "name.r00", "name.r01", ... follow "name.rar" (in the case the set's names use): .r00 is
    // the second volume.
    const bool upper = path[dot + 1] == 'R';
    return LaterVolume{path.substr(0, dot) + (upper ? ".RAR" : ".rar"),
                       std::stoull(std::string(ext.substr(1))) + 2};
  }
  if (ext.size() >= 3 && allDigits(ext)) {
    const unsigned long long n = std::stoull(std::string(ext));
    if (n <= 1) return std::nullopt;
    return LaterVolume{path.substr(0, dot + 1) + std::string(ext.size() - 1, '0') + "1", n};
  }
  return std::nullopt;
}

}  // namespace

std::string firstVolumeOf(const std::string& path) {
  const auto later = laterVolumeOf(path);
  return later && isFile(later->first) ? later->first : path;
}

std::string laterVolumeNotice(const std::string& path) {
  const auto later = laterVolumeOf(path);
  if (!later || isFile(later->first)) return {};
  const size_t slash = later->first.find_last_of("/\\");
  const std::string name =
      slash == std::string::npos ? later->first : later->first.substr(slash + 1);
  return "这是分卷归档的第 " + std::to_string(later->number) + " 卷，请打开第 1 卷（" + name +
         "）：它不在这个文件夹中";
}

bool isArchiveType(std::string_view type, std::string_view path) {
  // The archiver's names, lower-cased. "split" is absent on purpose: the first volume of a
  // split archive is named by its inner type, which is listed last.
  static constexpr std::array<std::string_view, 23> kArchives = {
      "7z",  "tar",      "gzip", "bzip2", "xz",  "zstd", "lzma", "lzma86",
      "cab", "iso",      "udf",  "rpm",   "ar",  "cpio", "arj",  "lzh",
      "wim", "squashfs", "xar",  "z",     "zip", "rar",  "rar5"};
  const std::string t = asciiLower(type);
  if (std::find(kArchives.begin(), kArchives.end(), t) == kArchives.end()) return false;
  if (t != "zip") return true;
  const std::string p = asciiLower(path);
  return endsWith(p, ".zip") || endsWith(p, ".jar");
}

bool isProgramType(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kPrograms = {"pe", "te", "elf", "macho"};
  const std::string t = asciiLower(type);
  return std::find(kPrograms.begin(), kPrograms.end(), t) != kPrograms.end();
}

bool saysBrokenProgram(std::string_view err) {
  for (std::string_view type : {"PE", "TE", "ELF", "MachO"}) {
    const std::string text = "Cannot open the file as [" + std::string(type) + "] archive";
    if (err.find(text) != std::string_view::npos) return true;
  }
  return false;
}

bool saysEncryptedArchive(std::string_view out, std::string_view err) {
  constexpr std::string_view kText = "Cannot open encrypted archive";
  return out.find(kText) != std::string_view::npos || err.find(kText) != std::string_view::npos;
}

}  // namespace tdr
