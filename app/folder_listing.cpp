// The page's file chooser reads folders through here: one level at a time, links never
// followed beyond telling what they lead to.
#include "app/folder_listing.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/user_files.h"
#include "base/confined_path.h"
#include "base/utf8_path.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// A folder of more entries than this is shown in part, and says so.
constexpr size_t kMostEntries = 20000;

std::string why(const std::error_code& ec, const std::string& path) {
  // The system may report a refusal under either code, so both give the same message.
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    return "没有权限：" + path;
  if (ec == std::errc::no_such_file_or_directory) return "不存在：" + path;
  if (ec == std::errc::not_a_directory) return "不是文件夹：" + path;
  return "无法读取文件夹 " + path + "：" + ec.message();
}

// The answer depends on how the type was asked for: symlink_status yields "link" for a link, while
// status follows it and can yield "missing". Sockets, pipes and devices fall to "other".
const char* kindOf(fs::file_type t) {
  switch (t) {
    case fs::file_type::directory:
      return "folder";
    case fs::file_type::regular:
      return "file";
    case fs::file_type::symlink:
      return "link";
    case fs::file_type::not_found:
      return "missing";
    default:
      return "other";
  }
}

// Seconds since 1970 of a file time.
int64_t unixSeconds(fs::file_time_type t) {
  // The file clock may count from another epoch, so the time is converted to the system clock,
  // which counts from 1970, before the seconds are taken.
  const auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

ojson entryOf(const fs::directory_entry& e) {
  const fs::path& p = e.path();
  const std::string name = utf8Of(p.filename());
  std::error_code ec;
  // Doesn't follow a link. An entry that can't be examined, such as one deleted meanwhile, is
  // still listed, as "other" with size 0.
  const fs::file_status own = e.symlink_status(ec);
  ojson o = ojson::object();
  o["name"] = name;
  o["path"] = utf8Of(p);
  o["kind"] = ec ? "other" : kindOf(own.type());
  int64_t size = 0;
  if (!ec && own.type() == fs::file_type::regular) {
    const auto n = e.file_size(ec);
    if (!ec) size = static_cast<int64_t>(n);
  }
  o["size"] = size;
  // A link's own time: std::filesystem would give its target's, from outside the folder.
  o["time"] = nullptr;
  if (own.type() == fs::file_type::symlink) {
    if (auto t = linkTime(p)) o["time"] = *t;
  } else {
    std::error_code tec;
    const auto t = e.last_write_time(tec);
    if (!tec) o["time"] = unixSeconds(t);
  }
  o["hidden"] = (!name.empty() && name[0] == '.') || hiddenBySystem(p);
  if (own.type() == fs::file_type::symlink) {
    // A dangling link sets the error code too, but its type is not_found, so it is told as
    // "missing"; other failures, such as a loop of links, become "other".
    std::error_code tec;
    const fs::file_status to = fs::status(p, tec);
    o["target"] = tec && to.type() != fs::file_type::not_found ? "other" : kindOf(to.type());
  }
  return o;
}

// The folder asked for, or why there is none: "~" stands for the home folder.
std::expected<fs::path, std::string> folderAsked(const std::string& folder,
                                                 const std::string& name) {
  const std::string home = userHomeDir();
  fs::path base;
  if (folder.empty() || folder == "~") {
    if (home.empty()) return std::unexpected("找不到主文件夹");
    base = pathFromUtf8(home);
  } else if (folder.starts_with("~/") || folder.starts_with("~\\")) {
    if (home.empty()) return std::unexpected("找不到主文件夹");
    // Cuts off the "~" and its separator, so "~/docs" asks for "docs" below home. "~docs" has no
    // separator, takes the branch below and is refused as not absolute.
    auto below = confinedPath(pathFromUtf8(home), folder.substr(2), Links::allowed);
    if (!below) return std::unexpected(below.error());
    base = *below;
  } else {
    base = pathFromUtf8(folder);
  }
  if (!base.is_absolute()) return std::unexpected("请输入完整路径：" + folder);
  // Works on the text alone: "/a/./b//c" becomes "/a/b/c". A trailing separator survives and is
  // left to trimmed.
  base = base.lexically_normal();
  if (name.empty()) return base;
  auto joined = confinedPath(base, name, Links::allowed);
  if (!joined) return std::unexpected(joined.error());
  return joined->lexically_normal();
}

// The folder without a trailing separator, except a root, which is its own name.
fs::path trimmed(fs::path p) {
  // "/a/b/" has an empty last name and becomes "/a/b"; without this its parent would come out as
  // "/a/b" again instead of "/a".
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

ojson partsOf(const fs::path& p) {
  ojson parts = ojson::array();
  // Each step carries the path up to it: "/home/u" gives "/", then "home" at "/home", then "u" at
  // "/home/u".
  fs::path at = p.root_path();
  parts.push_back({{"name", utf8Of(at)}, {"path", utf8Of(at)}});
  for (const auto& part : p.relative_path()) {
    if (part.empty()) continue;
    at /= part;
    parts.push_back({{"name", utf8Of(part)}, {"path", utf8Of(at)}});
  }
  return parts;
}

}  // namespace

ojson listFolder(const std::string& folder, const std::string& name) {
  auto asked = folderAsked(folder, name);
  if (!asked) return failureResult(asked.error());
  const fs::path dir = trimmed(*asked);
  const std::string shown = utf8Of(dir);
  std::error_code ec;
  // Follows links, so a link that leads to a folder can be listed like the folder itself.
  const fs::file_status st = fs::status(dir, ec);
  if (!ec && st.type() != fs::file_type::directory)
    ec = make_error_code(std::errc::not_a_directory);
  if (ec) {
    ojson f = failureResult(why(ec, shown));
    if (ec == std::errc::not_a_directory) {
      f["file"] = true;
      f["path"] = shown;
      f["parent"] = utf8Of(dir.parent_path());
    }
    return f;
  }
  // Can still fail after the check above: looking at a folder needs no right to read its entries.
  fs::directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return failureResult(why(ec, shown));
  ojson entries = ojson::array();
  bool truncated = false;
  // A failed increment also ends the loop, so the error code is tested again after it and the
  // entries gathered so far are dropped.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Tested before adding, with a further entry at hand: exactly 20000 entries are complete, and
    // the 20001st marks the list as cut. The cut precedes the sort, so the order the system reads
    // in decides what is kept.
    if (entries.size() == kMostEntries) {
      truncated = true;
      break;
    }
    entries.push_back(entryOf(*it));
  }
  if (ec) return failureResult(why(ec, shown));
  // Compares bytes, so "B" comes before "a" and the order doesn't vary with the locale.
  std::sort(entries.begin(), entries.end(), [](const ojson& a, const ojson& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  ojson o = ojson::object();
  o["code"] = 0;
  o["path"] = shown;
  // A root is its own parent_path, so an empty text marks the top instead.
  o["parent"] = dir == dir.root_path() ? "" : utf8Of(dir.parent_path());
  o["home"] = userHomeDir();
  o["parts"] = partsOf(dir);
  o["roots"] = folderRoots();
  o["entries"] = std::move(entries);
  o["truncated"] = truncated;
  return o;
}

}  // namespace tdr
