// The trash of freedesktop desktops, through GLib's gio (it knows the trash of every mount).
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/jobs/trash.h"
#include "engine/run/process.h"
#include "engine/run/run_texts.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Returns the first gio along the search path that this process may execute. Empty text means none
// was found.
std::string findGio() {
  for (const auto& dir : searchPathDirs()) {
    const fs::path p = fs::path(dir) / "gio";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

}  // namespace

std::expected<void, std::string> moveToTrash(const fs::path& path) {
  const std::string gio = findGio();
  if (gio.empty()) return std::unexpected("找不到回收站程序 gio，源文件未删除");
  std::string err;
  // Without input gio reads the null device. The "--" keeps a path that begins with a dash from
  // being taken for an option.
  ChildEnd end = runChild(
      {}, ChildSpec{gio, {"trash", "--", path.string()}, std::nullopt}, [](std::string_view) {},
      err);
  if (end.ok()) return {};
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  // What gio itself printed comes first; failureText speaks for it only when nothing was printed.
  return std::unexpected(err.empty() ? failureText(end) : err);
}

}  // namespace tdr
