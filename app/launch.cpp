#include "app/launch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/call_args.h"
#include "app/user_files.h"
#include "base/utf8_path.h"
#include "engine/jobs/extract_place.h"
#include "engine/seven_z_engine.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Works on the text of the path, so the file needn't exist and links stay unresolved: "/x/a/../b"
// becomes "/x/b". If the path can't be made absolute, it is kept as given, only normalised.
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
    } else if (a == "--extract-here" || a == "--extract-to-folder" || a == "--compress-to") {
      if (!cl.launch.action.empty()) return std::unexpected("只能指定一个操作: " + a);
      // Drops the two dashes: "--compress-to" is kept as "compress-to", the text startLaunchAction
      // compares with.
      cl.launch.action = a.substr(2);
      if (a == "--compress-to") {
        if (i + 1 >= args.size()) return std::unexpected("选项 " + a + " 缺少参数");
        // Stepping i consumes the format, which would otherwise be read as a file on the next
        // round.
        cl.launch.format = args[++i];
        if (cl.launch.format != "7z" && cl.launch.format != "zip")
          return std::unexpected("不支持的压缩格式: " + cl.launch.format + "（可选 7z 或 zip）");
      }
    } else if (a == "--help" || a == "-h") {
      // Reading goes on after this, so a later unknown option still gives an error.
      cl.help = true;
    } else if (std::find(shellOptions.begin(), shellOptions.end(), a) != shellOptions.end()) {
      if (i + 1 >= args.size()) return std::unexpected("选项 " + a + " 缺少参数");
      cl.shellArgs.push_back(a);
      // The value is taken as it stands, even if it begins with "-".
      cl.shellArgs.push_back(args[++i]);
    } else {
      return std::unexpected("未知选项: " + a);
    }
  }
  // Checked after the loop because files may stand before or after the option.
  if (!cl.launch.action.empty() && cl.launch.paths.empty())
    return std::unexpected("选项 --" + cl.launch.action + " 需要至少一个文件");
  return cl;
}

std::string usageText(std::string_view program, std::string_view shellUsage) {
  std::string s = "usage: " + std::string(program);
  if (!shellUsage.empty()) s += " " + std::string(shellUsage);
  return s +
         " [--compress | --extract-here | --extract-to-folder | --compress-to 7z|zip] [--] "
         "[FILE...]";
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
    // A path whose status can't be read, for example below a folder that can't be entered, is
    // listed as missing too.
    if (ec || !fs::exists(st)) {
      missing.push_back(p);
    } else if (!userCanRead(p, fs::is_directory(st))) {
      unreadable.push_back(p);
    } else if (std::find(usable.begin(), usable.end(), p) == usable.end()) {
      // Duplicates are found by exact text, so an archive given twice still counts as one path
      // below.
      usable.push_back(p);
    }
  }
  std::string view;
  std::string archive;
  // Counts usable paths, not given ones: one archive beside a missing file still opens the extract
  // view.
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

std::string compressTarget(const std::vector<std::string>& sources, const std::string& format) {
  if (sources.empty()) return {};
  const fs::path first = pathFromUtf8(sources.front()).lexically_normal();
  // A trailing slash leaves an empty filename, so "/a/photos/" is named by its parent path,
  // "/a/photos".
  fs::path named = first.filename().empty() ? first.parent_path() : first;
  std::error_code ec;
  // A file is named without its extension; a folder keeps its whole name ("v1.2").
  std::string stem = fs::is_directory(named, ec) || !named.has_stem() || named.stem().empty()
                         ? utf8Of(named.filename())
                         : utf8Of(named.stem());
  if (stem.empty()) stem = "归档";
  const fs::path parent = named.parent_path();
  for (int n = 1;; ++n) {
    fs::path candidate =
        parent /
        pathFromUtf8((n == 1 ? stem : stem + " (" + std::to_string(n) + ")") + "." + format);
    // symlink_status makes a dangling link count as taken. The ".001" test avoids the name of a
    // split archive, which may exist only as volumes: with "a.zip.001" there, the result is "a
    // (2).zip".
    if (!fs::exists(fs::symlink_status(candidate, ec)) &&
        !fs::exists(pathFromUtf8(utf8Of(candidate) + ".001"), ec))
      return utf8Of(candidate);
  }
}

ojson startLaunchAction(SevenZEngine& engine, const LaunchFiles& files) {
  ojson o = ojson::object();
  o["code"] = 0;
  o["view"] = "action";
  o["action"] = files.action;
  o["format"] = files.format;
  ojson tasks = ojson::array();
  ojson failures = ojson::array();
  // An extraction's task carries its request too: one that stops for want of the password is
  // started again from the page with it.
  auto started = [&](const ojson& r, const std::string& title, const ExtractReq* req = nullptr) {
    if (r.value("code", -1) == 0) {
      ojson t = ojson::object();
      t["id"] = r["task_id"];
      t["title"] = title;
      if (req) {
        t["archive"] = req->Archive;
        t["dest"] = req->Dest;
        t["conflict"] = wordOf(req->Conflict);
        t["place"] = wordOf(req->Place);
      }
      tasks.push_back(std::move(t));
    } else {
      failures.push_back(r.value("msg", std::string("任务无法开始")));
    }
  };
  std::vector<std::string> present;
  for (const auto& p : files.paths) {
    std::error_code ec;
    if (fs::exists(fs::status(pathFromUtf8(p), ec)))
      present.push_back(p);
    else
      failures.push_back("找不到文件: " + p);
  }
  if (files.action == "compress-to") {
    if (!present.empty()) {
      CompressReq req;
      req.Archive = compressTarget(present, files.format);
      req.Sources = present;
      req.Format = files.format;
      started(engine.TdrCompress(req), "压缩: " + utf8Of(pathFromUtf8(req.Archive).filename()));
    }
  } else if (files.action == "extract-here" || files.action == "extract-to-folder") {
    for (const auto& p : present) {
      ExtractReq req;
      req.Archive = p;
      req.Dest = utf8Of(pathFromUtf8(p).parent_path());
      // Nothing already there is replaced: a file of the same name keeps its place.
      req.Conflict = Conflict::Skip;
      if (files.action == "extract-to-folder") req.Place = Place::Folder;
      started(engine.TdrExtract(req), "解压: " + utf8Of(pathFromUtf8(p).filename()), &req);
    }
  } else {
    failures.push_back("未知的操作: " + files.action);
  }
  o["tasks"] = std::move(tasks);
  o["failures"] = std::move(failures);
  return o;
}

}  // namespace tdr
