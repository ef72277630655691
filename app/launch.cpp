#include "app/launch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/user_files.h"
#include "base/utf8_path.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string absolutePath(const std::string& p) {
  std::error_code ec;
  const fs::path given = pathFromUtf8(p);
  fs::path abs = fs::absolute(given, ec);
  return utf8Of((ec ? given : abs).lexically_normal());
}

}  // namespace

std::expected<CommandLine, std::string> parseCommandLine(
    std::span<const std::string> args, std::span<const std::string_view> shellOptions) {
  CommandLine cl;
  bool filesOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (filesOnly || a.size() < 2 || a[0] != '-') {
      // A lone "-" is a file name like any other.
      if (!a.empty()) cl.launch.paths.push_back(absolutePath(a));
      continue;
    }
    if (a == "--") {
      filesOnly = true;
    } else if (a == "--compress") {
      cl.launch.compress = true;
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (std::find(shellOptions.begin(), shellOptions.end(), a) != shellOptions.end()) {
      if (i + 1 >= args.size()) return std::unexpected("选项 " + a + " 缺少参数");
      cl.shellArgs.push_back(a);
      cl.shellArgs.push_back(args[++i]);
    } else {
      return std::unexpected("未知选项: " + a);
    }
  }
  return cl;
}

std::string usageText(std::string_view program, std::string_view shellUsage) {
  std::string s = "usage: " + std::string(program);
  if (!shellUsage.empty()) s += " " + std::string(shellUsage);
  return s + " [--compress] [--] [FILE...]";
}

ojson classifyPaths(const SevenZEngine& engine, const std::vector<std::string>& paths,
                    bool compress) {
  ojson o = ojson::object();
  o["code"] = 0;
  ojson sources = ojson::array();
  ojson missing = ojson::array();
  ojson unreadable = ojson::array();
  std::vector<std::string> usable;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::error_code ec;
    const fs::file_status st = fs::status(pathFromUtf8(p), ec);
    if (ec || !fs::exists(st)) {
      missing.push_back(p);
    } else if (!userCanRead(p, fs::is_directory(st))) {
      unreadable.push_back(p);
    } else if (std::find(usable.begin(), usable.end(), p) == usable.end()) {
      usable.push_back(p);
    }
  }
  std::string view;
  std::string archive;
  if (usable.size() == 1 && !compress) {
    std::error_code ec;
    if (fs::is_regular_file(pathFromUtf8(usable[0]), ec) && engine.isArchive(usable[0])) {
      archive = usable[0];
    }
  }
  if (!archive.empty()) {
    view = "extract";
  } else if (!usable.empty()) {
    view = "compress";
    for (auto& p : usable) sources.push_back(std::move(p));
  }
  o["view"] = view;
  o["archive"] = archive;
  o["sources"] = std::move(sources);
  o["missing"] = std::move(missing);
  o["unreadable"] = std::move(unreadable);
  return o;
}

}  // namespace tdr
