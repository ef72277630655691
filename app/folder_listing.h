#pragma once
// One folder of the user's own, as the page's file chooser shows it: where the shell has no
// file dialog of its own (the web shell), the page picks files and folders through this.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tdr {

// The folder `folder` (UTF-8; empty or "~" for the home folder, "~/x" below it), or with a
// `name` given, that name below it (a relative path, joined under the confining rules: no "..",
// nothing absolute). Answers {"code":0, "path", "parent", "home", "parts":[{"name","path"}],
// "roots":[...], "entries":[{"name","path","kind","size","time","hidden"[,"target"]}],
// "truncated"}. kind is "folder", "file", "link" or "other"; a link is told as a link (its own
// size and time, never its target's), with "target" saying what it leads to ("folder", "file",
// "other" or "missing") so the page knows whether it can be entered. A failure says why in
// words: "没有权限：<path>", "不存在：<path>", "不是文件夹：<path>" (with "file": true).
ojson listFolder(const std::string& folder, const std::string& name);

// What the system marks hidden besides a leading dot (Windows' hidden attribute).
bool hiddenBySystem(const std::filesystem::path& p);

// A link's own modification time in seconds since 1970, not its target's.
std::optional<int64_t> linkTime(const std::filesystem::path& p);

// Where the breadcrumbs start on this system: "/" on POSIX, the drives on Windows.
std::vector<std::string> folderRoots();

}  // namespace tdr
