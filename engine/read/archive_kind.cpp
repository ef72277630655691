// Archive or not: the archiver names the type, an allow-list decides.
#include "engine/read/archive_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/utf8_path.h"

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

std::string firstVolumeOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string low = lower(path);
  const size_t dot = low.rfind('.');
  if (dot == std::string::npos || dot < nameAt) return path;
  const std::string_view ext = std::string_view(low).substr(dot + 1);
  std::string first;
  if (ext == "rar") {
    // "name.partN.rar": the same number of digits, counting from 1.
    const size_t part = low.rfind(".part", dot);
    if (part == std::string::npos || part < nameAt) return path;
    const std::string_view digits = std::string_view(low).substr(part + 5, dot - part - 5);
    if (!allDigits(digits) || std::stoull(std::string(digits)) <= 1) return path;
    first = path.substr(0, part + 5) + std::string(digits.size() - 1, '0') + "1" + path.substr(dot);
  } else if (ext.size() >= 3 && ext[0] == 'r' && allDigits(ext.substr(1))) {
    // "name.r00", "name.r01", ... follow "name.rar" (in the case the set's names use).
    const bool upper = path[dot + 1] == 'R';
    first = path.substr(0, dot) + (upper ? ".RAR" : ".rar");
  } else if (ext.size() >= 3 && allDigits(ext)) {
    if (std::stoull(std::string(ext)) <= 1) return path;
    first = path.substr(0, dot + 1) + std::string(ext.size() - 1, '0') + "1";
  } else {
    return path;
  }
  return isFile(first) ? first : path;
}

bool isArchiveType(std::string_view type, std::string_view path) {
  // The archiver's names, lower-cased. "split" is absent on purpose: the first volume of a
  // split archive is named by its inner type, which is listed last.
  static constexpr std::array<std::string_view, 23> kArchives = {
      "7z",  "tar",      "gzip", "bzip2", "xz",  "zstd", "lzma", "lzma86",
      "cab", "iso",      "udf",  "rpm",   "ar",  "cpio", "arj",  "lzh",
      "wim", "squashfs", "xar",  "z",     "zip", "rar",  "rar5"};
  const std::string t = lower(type);
  if (std::find(kArchives.begin(), kArchives.end(), t) == kArchives.end()) return false;
  if (t != "zip") return true;
  const std::string p = lower(path);
  return endsWith(p, ".zip") || endsWith(p, ".jar");
}

bool isProgramType(std::string_view type) {
  static constexpr std::array<std::string_view, 4> kPrograms = {"pe", "te", "elf", "macho"};
  const std::string t = lower(type);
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
