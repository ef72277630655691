#include "base/confined_path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "base/files.h"
#include "base/utf8_path.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

constexpr bool kBackslashSeparates = fs::path::preferred_separator == '\\';

bool separator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

std::string shown(std::string_view name) {
  std::string out(name.substr(0, 200));
  std::replace(out.begin(), out.end(), '\0', '?');
  return "“" + out + "”";
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// What Windows reads as something other than a file of that name.
bool windowsReadsOtherwise(const std::string& part) {
  if (part.find(':') != std::string::npos) return true;
  if (part.back() == '.' || part.back() == ' ') return true;
  const std::string stem = upper(part.substr(0, part.find('.')));
  static const std::array<const char*, 6> kDevices = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (stem == d) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

bool driveName(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> confinedParts(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected("名称含有空字符: " + shown(name));
  if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
    return std::unexpected("名称是绝对路径: " + shown(name));
  if (driveName(name)) return std::unexpected("名称带有盘符: " + shown(name));
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !separator(name[i])) continue;
    std::string part(name.substr(start, i - start));
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected("名称含有“..”: " + shown(name));
    if (kBackslashSeparates && windowsReadsOtherwise(part))
      return std::unexpected("名称在 Windows 上不能用作文件名: " + shown(name));
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::unexpected("名称为空: " + shown(name));
  return parts;
}

std::expected<fs::path, std::string> confinedPath(const fs::path& root, std::string_view name,
                                                  Links links) {
  auto parts = confinedParts(name);
  if (!parts) return std::unexpected(parts.error());
  fs::path out = root;
  bool existing = true;
  for (const auto& part : *parts) {
    out /= pathFromUtf8(part);
    if (links == Links::allowed || !existing) continue;
    const PathKind kind = pathKind(out);
    if (kind == PathKind::missing) {
      existing = false;  // nothing below a missing part exists yet
      continue;
    }
    if (kind == PathKind::link) return std::unexpected("名称经由链接指向别处: " + shown(name));
  }
  if (!liesWithin(out, root)) return std::unexpected("名称指向文件夹之外: " + shown(name));
  return out;
}

bool liesWithin(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec).lexically_normal();
  const fs::path r = fs::absolute(root, ec).lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // root's trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace tdr
