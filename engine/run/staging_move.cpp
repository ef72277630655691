// Moving a staging folder into its destination, the same on every platform: the walk, the
// cancel and pause gate, the reading of names and their numbering when two read the same, and
// what a conflict does. The folder operations are in staging_posix.cpp / staging_win.cpp.
#include <algorithm>
#include <set>

#include "base/utf8_path.h"
#include "engine/read/code_page.h"
#include "engine/read/name_encoding.h"
#include "engine/run/move_gate.h"
#include "engine/run/staging.h"
#include "engine/run/staging_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// The files and links below a folder of the staging folder (links aren't followed).
size_t filesBelow(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec))
    if (!it->is_directory(ec) || it->is_symlink(ec)) ++n;
  return n;
}

using staging::Entry;
using staging::Folder;
using staging::Step;

// "name (k).ext" for "name.ext"; a leading dot doesn't start an extension.
std::string numbered(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

// "name_k.ext" for "name.ext", as the archiver itself names a file that keeps both.
std::string keptBoth(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string joined(const std::string& where, const std::string& name) {
  return where.empty() ? name : where + "/" + name;
}

class Mover {
 public:
  // staging: the staging folder's path in the forms a link may name it by.
  Mover(const StagedNames& names, OnConflict conflict, std::vector<std::string> staging,
        std::string dest, MoveGate& gate)
      : names_(names),
        conflict_(conflict),
        staging_(std::move(staging)),
        dest_(std::move(dest)),
        gate_(gate) {}

  // rawWhere: the folder's path in staging, relative ("" at the top).
  void merge(const Folder& from, const Folder& to, const std::string& where,
             const std::string& rawWhere) {
    auto names = staging::namesIn(from);
    if (!names) return note(where, names.error());
    // Sorted, so that which of two equal readings gets the number doesn't depend on the file
    // system's order.
    std::sort(names->begin(), names->end());
    std::set<std::string> used;
    for (const auto& name : *names) {
      if (cancelled || !gate_.pass()) {
        cancelled = true;
        return;
      }
      const std::string rawPath = joined(rawWhere, name);
      std::string target = readName(name, rawPath);
      if (std::string usable = staging::usableName(target); usable != target) {
        target = std::move(usable);
        ++report.renamed;
      }
      if (!used.insert(staging::sameNameKey(target)).second) {
        for (int k = 2;; ++k) {
          std::string next = numbered(target, k);
          if (used.insert(staging::sameNameKey(next)).second) {
            target = std::move(next);
            break;
          }
        }
        ++report.renamed;
      }
      place(from, name, to, target, where, rawPath);
    }
  }

  MoveReport report;
  std::string firstError;
  bool cancelled = false;

 private:
  // One name as it goes into the destination.
  std::string readName(const std::string& name, const std::string& rawPath, bool count = true) {
    if (names_.asTheyAre) return name;
    const bool read = names_.wholeArchive
                          ? !isAscii(name) && !(names_.utf8Paths.contains(rawPath) && isUtf8(name))
                          : !isUtf8(name);
    if (!read) return name;
    // A zip's name without the flag as an archiver that reads it in a code page handed it
    // over: back to its bytes.
    const std::optional<std::string> bytes =
        names_.wholeArchive ? legacyBytesOf(name) : std::nullopt;
    if (auto decoded = decodeName(bytes ? *bytes : name, names_.encoding))
      return std::move(*decoded);
    if (count) ++report.undecodable;
    return name;
  }

  // An absolute link target inside the staging folder, as the same place in the destination.
  std::optional<std::string> movedTarget(const std::string& target) {
    for (const std::string& base : staging_) {
      if (base.empty() || !target.starts_with(base)) continue;
      if (target.size() > base.size() && target[base.size()] != '/') continue;
      std::string out = dest_;
      std::string rawPath;
      size_t at = base.size();
      while (at < target.size()) {
        const size_t next = std::min(target.find('/', at + 1), target.size());
        const std::string part = target.substr(at + 1, next - at - 1);
        if (!part.empty()) {
          rawPath += (rawPath.empty() ? "" : "/") + part;
          out += "/" + readName(part, rawPath, false);
        }
        at = next;
      }
      return out;
    }
    return std::nullopt;
  }

  void note(const std::string& where, const std::string& why) {
    if (firstError.empty()) firstError = "无法放置 " + where + ": " + why;
  }

  // A file (or link) at target in `to`; with KeepBoth one that meets a name takes a free one.
  void placeFile(const Folder& from, const std::string& name, const Folder& to,
                 const std::string& target, const std::string& where) {
    std::string at = target;
    // Only for the count: the move itself decides, whatever happens in between.
    const bool over =
        conflict_ == OnConflict::Overwrite && staging::entryAt(to, target).has_value();
    for (int k = 1;; ++k) {
      const Step step = staging::moveFile(from, name, to, at, conflict_ == OnConflict::Overwrite);
      if (step.kind == Step::done) {
        ++report.placed;
        ++report.files;
        if (k > 1)
          ++report.keptBoth;
        else if (over)
          ++report.replaced;
        return;
      }
      if (step.kind == Step::failed) return note(joined(where, at), step.error);
      if (conflict_ != OnConflict::KeepBoth || k > 10000) {
        ++report.skipped;
        return;
      }
      at = keptBoth(target, k);
    }
  }

  // A folder for target in `to` when something that isn't one holds the name: it goes only
  // when replacing; keeping both, the folder takes a free name. False: nothing to merge into.
  bool folderInstead(const Folder& to, std::string& target, const std::string& where) {
    if (conflict_ == OnConflict::Skip) {
      ++report.skipped;
      return false;
    }
    if (conflict_ == OnConflict::Overwrite) {
      auto replaced = staging::replaceWithFolder(to, target);
      if (!replaced) note(joined(where, target), replaced.error());
      return replaced.has_value();
    }
    for (int k = 1; k <= 10000; ++k) {
      const std::string next = keptBoth(target, k);
      const Step step = staging::makeFolder(to, next);
      if (step.kind == Step::done) {
        target = next;
        return true;
      }
      if (step.kind == Step::failed) {
        note(joined(where, next), step.error);
        return false;
      }
    }
    return false;
  }

  void place(const Folder& from, const std::string& name, const Folder& to, std::string target,
             const std::string& where, const std::string& rawPath) {
    const auto entry = staging::entryAt(from, name);
    if (!entry) return note(joined(where, target), entry.error());
    if (!names_.asTheyAre) {
      // The staging folder goes: a link into it must point into the destination instead.
      if (auto link = staging::linkToRetarget(from, name, *entry)) {
        if (auto moved = movedTarget(*link)) {
          if (auto relinked = staging::relink(from, name, *moved); !relinked)
            return note(joined(where, target), relinked.error());
        }
      }
    }
    if (!entry->folder) return placeFile(from, name, to, target, where);
    // A folder the destination lacks moves in whole when nothing below it needs reading.
    if (names_.asTheyAre) {
      // Counted before it goes: the count is the result's, the move doesn't wait on it.
      const size_t inside = filesBelow(from.path() / pathFromUtf8(name));
      const Step step = staging::moveFolder(from, name, to, target);
      if (step.kind == Step::done) {
        ++report.placed;
        report.files += inside;
        return;
      }
      if (step.kind == Step::failed) return note(joined(where, target), step.error);
    }
    const Step step = staging::makeFolder(to, target);
    if (step.kind == Step::failed) return note(joined(where, target), step.error);
    bool made = step.kind == Step::done;
    auto inner = staging::openFolder(to, target);
    if (!inner && !made) {
      if (!folderInstead(to, target, where)) return;
      made = true;
      inner = staging::openFolder(to, target);
    }
    auto source = staging::openFolder(from, name);
    if (!inner) return note(joined(where, target), inner.error());
    if (!source) return note(joined(where, target), source.error());
    ++report.placed;
    merge(*source, *inner, joined(where, target), rawPath);
    // A folder this extraction made gets the archive's permissions (attributes) and time.
    if (made) staging::finishFolder(*entry, *source, *inner);
  }

  const StagedNames& names_;
  OnConflict conflict_;
  std::vector<std::string> staging_;
  std::string dest_;
  MoveGate& gate_;
};

// A path as a link's target names it: absolute, normal, no separator at its end.
std::string plainPath(const fs::path& p) {
  std::error_code ec;
  std::string s = utf8Of(fs::absolute(p, ec).lexically_normal());
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

}  // namespace

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, OnConflict conflict,
                                                     const MoveLimits& limits) {
  auto from = staging::openStaging(staging);
  if (!from) return std::unexpected("无法打开临时文件夹: " + from.error());
  auto to = staging::openDestination(dest);
  if (!to) return std::unexpected("无法打开解压目录 " + utf8Of(dest) + ": " + to.error());
  MoveGate gate(limits);
  std::vector<std::string> stagingForms = {plainPath(staging)};
  std::error_code ec;
  if (const fs::path real = fs::weakly_canonical(staging, ec);
      !ec && utf8Of(real) != stagingForms[0])
    stagingForms.push_back(utf8Of(real));
  Mover mover(names, conflict, std::move(stagingForms), plainPath(dest), gate);
  mover.merge(*from, *to, "", "");
  if (mover.cancelled)
    return std::unexpected("已取消（已放入解压目录 " + std::to_string(mover.report.placed) +
                           " 项，其余未放入）");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, bool overwrite,
                                                     const MoveLimits& limits) {
  return moveIntoPlace(staging, dest, names, overwrite ? OnConflict::Overwrite : OnConflict::Skip,
                       limits);
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const std::string& encoding, bool overwrite) {
  StagedNames names;
  names.encoding = encoding;
  return moveIntoPlace(staging, dest, names, overwrite, MoveLimits{});
}

}  // namespace tdr
