/*
 * Does the file work around an archiver run: checks the sources, writes name lists into a private
 * folder made on first need, tracks temporaries and moves finished output to its final names. The
 * plan's temporaries, renames and folder carry the state between these steps. finish needs the
 * output still under its temporary names, so it must come before removeTemporaries, which deletes
 * what remains there and the private folder with its lists.
 */
#include "engine/run/plan.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/utf8_path.h"
#include "engine/run/name_args.h"
#include "engine/run/leftovers.h"
#include "engine/run/platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Doesn't follow links, so a dangling link counts as present. A path whose status can't be read
// counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string renameError(const fs::path& from, const fs::path& to, const std::error_code& ec) {
  return "无法把临时文件 " + utf8Of(from) + " 改名为 " + utf8Of(to) + ": " + ec.message();
}

}  // namespace

fs::path volumePath(const fs::path& base, int n) {
  char digits[16];
  // Three digits are a minimum width, not a limit: 1 gives ".001" and 1000 gives ".1000".
  std::snprintf(digits, sizeof digits, ".%03d", n);
  fs::path p = base;
  p += digits;
  return p;
}

std::vector<fs::path> existingVolumes(const fs::path& base) {
  std::vector<fs::path> found;
  for (int n = 1;; ++n) {
    fs::path v = volumePath(base, n);
    // The first gap ends the set: with .001, .002 and .004 on disk, only two are returned.
    if (!present(v)) break;
    found.push_back(std::move(v));
  }
  return found;
}

std::expected<void, std::string> checkSources(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(pathFromUtf8(name), ec);
    // Tested before ec, because a missing file may set ec as well and would then be reported as
    // unreadable.
    if (st.type() == fs::file_type::not_found) return std::unexpected("找不到源文件: " + name);
    if (ec) return std::unexpected("无法读取源文件 " + name + ": " + ec.message());
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> RunPlan::nameArguments(
    const std::vector<std::string>& names) {
  const std::vector<NameRun> runs = nameRuns(names);
  std::vector<std::string> listFiles;
  for (const auto& run : runs) {
    if (!run.listFile) continue;
    auto dir = privateFolder();
    if (!dir) return std::unexpected(dir.error());
    fs::path file = *dir / ("names-" + std::to_string(listFiles.size() + 1) + ".txt");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string text = listFileText(run.names);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so the test below also catches a write that fails only at
    // that point, and the archiver finds the whole list on disk.
    out.close();
    if (!out) return std::unexpected("无法写入文件列表 " + utf8Of(file));
    listFiles.push_back(utf8Of(file));
  }
  return namesAsArgs(runs, listFiles);
}

std::expected<fs::path, std::string> RunPlan::privateFolder() {
  // Later calls reuse the same folder, which keeps all the list files of a plan together until
  // removeTemporaries deletes it.
  if (folder) return *folder;
  std::error_code ec;
  fs::path parent = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("找不到临时文件夹: " + ec.message());
  auto made = makePrivateFolder(parent);
  if (!made) return std::unexpected("无法创建临时文件夹: " + made.error());
  folder = *made;
  return *folder;
}

void RunPlan::addTemporary(fs::path path, bool volumes) {
  // Recorded while it may exist, so that the next start removes it when this process is killed.
  recordTemporary(path, volumes);
  // Moves path away, so this has to follow the call that records it.
  temporaries.push_back({std::move(path), volumes});
}

void RunPlan::addTemporaryFolder(fs::path path) {
  temporaries.push_back({std::move(path), false, true});
}

void RunPlan::removeTemporaries() {
  // The archiver writes a volume under "<volume>.tmp" until it is complete.
  auto removeWithTmp = [](const fs::path& p) {
    removeQuietly(p);
    fs::path tmp = p;
    tmp += ".tmp";
    removeQuietly(tmp);
  };
  for (const auto& t : temporaries) {
    if (t.folder) {
      std::error_code ec;
      fs::remove_all(t.path, ec);
      // Folders are never put in the record by addTemporaryFolder, so there is nothing to forget.
      continue;
    }
    removeQuietly(t.path);
    forgetTemporary(t.path);
    if (!t.volumes) continue;
    fs::path tmp = t.path;
    tmp += ".tmp";
    removeQuietly(tmp);
    for (int n = 1;; ++n) {
      fs::path v = volumePath(t.path, n);
      fs::path vt = v;
      vt += ".tmp";
      if (!present(v) && !present(vt)) break;
      removeWithTmp(v);
    }
  }
  // Emptying the list and resetting the folder makes a second call do nothing, and lets a later
  // privateFolder make a new one.
  temporaries.clear();
  if (folder) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    folder.reset();
  }
}

std::expected<void, std::string> RunPlan::finish() {
  for (const auto& r : renames) {
    std::error_code ec;
    if (!r.volumes) {
      fs::rename(r.from, r.to, ec);
      // A failure stops here; renames already made are not undone.
      if (ec) return std::unexpected(renameError(r.from, r.to, ec));
      // The old volumes go only after the new single file is in place, so a failed rename leaves
      // them untouched.
      if (r.replace)
        for (const auto& v : existingVolumes(r.to)) removeQuietly(v);
      continue;
    }
    const std::vector<fs::path> fresh = existingVolumes(r.from);
    if (fresh.empty()) return std::unexpected("找不到临时分卷 " + utf8Of(volumePath(r.from, 1)));
    // The old set's first volumes are replaced in place, one by one.
    int n = 0;
    for (const auto& v : fresh) {
      fs::path to = volumePath(r.to, ++n);
      fs::rename(v, to, ec);
      if (ec) return std::unexpected(renameError(v, to, ec));
    }
    if (r.replace) {
      // Clears the tail of a longer old set: when three new volumes replace five, .001 to .003 are
      // overwritten by the renames and .004 and .005 are removed here. Left behind, they would
      // look like part of the new set.
      for (int k = n + 1;; ++k) {
        fs::path stale = volumePath(r.to, k);
        if (!present(stale)) break;
        removeQuietly(stale);
      }
      removeQuietly(r.to);
    }
  }
  return {};
}

}  // namespace tdr
