/*
 * Works out which files an extraction must leave unwritten, and which names to hand the archiver
 * instead. filesReadBy() finds the archive and its sibling volumes on disk by identity, and
 * readFilesBelow() expresses them as member paths under the destination. narrowExtraction()
 * compares the listing with those files and with the lack of a password. holdBack() runs it for a
 * job, stores the result in job.held and rewrites the caller's names, or refuses when no file
 * would be written. The text functions at the end turn job.held into messages.
 */
#include "engine/jobs/extract_guard.h"

#include <algorithm>
#include <unordered_set>

#include "base/confined_path.h"
#include "base/utf8_path.h"
#include "engine/run/plan.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path without an identity adds nothing. addNumbered() relies on this: an unchanged size tells
// it the volume isn't there.
void addRead(std::vector<ReadFile>& out, const fs::path& p) {
  if (auto id = fileIdentity(p)) out.push_back({*id, utf8Of(p.filename())});
}

// The volumes of a set numbered from 1 in names made by volume(n), as far as they go.
template <typename Name>
void addNumbered(std::vector<ReadFile>& out, Name volume) {
  // The first gap ends the set: with volumes 1, 2 and 4 on disk, 3 adds nothing and 4 is not
  // looked at.
  for (int n = 1; n < 100000; ++n) {
    const fs::path p = volume(n);
    const size_t before = out.size();
    addRead(out, p);
    if (out.size() == before) break;
  }
}

// The first `parts` components of a path cut off ("a/b/c" less 1 is "b/c"); empty when it has
// no more than that.
std::string withoutLeading(const std::string& path, size_t parts) {
  size_t at = 0;
  for (size_t k = 0; k < parts; ++k) {
    at = path.find('/', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return path.substr(at);
}

bool inside(const std::string& path, const std::string& folder) {
  // The slash test keeps "docs2/x" out of "docs", and the length test means a folder isn't inside
  // itself.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string listOf(const std::vector<std::string>& items) {
  std::string out;
  // Names at most five items; a sixth or later one shows only as the ellipsis.
  for (size_t i = 0; i < items.size() && i < 5; ++i) out += (i ? "、" : "") + items[i];
  if (items.size() > 5) out += "……";
  return out;
}

}  // namespace

std::vector<ReadFile> filesReadBy(const fs::path& archive) {
  std::vector<ReadFile> out;
  addRead(out, archive);
  const std::string name = utf8Of(archive.filename());
  // Matching is done on the lowered copy, but paths are built from name to keep its spelling.
  // Lowering changes ASCII letters byte for byte, so offsets found in low are valid in name.
  const std::string low = lowerAscii(name);
  const size_t dot = low.rfind('.');
  if (dot == std::string::npos) return out;
  const std::string ext = low.substr(dot + 1);
  const fs::path folder = archive.parent_path();
  if (ext.size() >= 3 && allDigits(ext)) {
    // "name.7z.001": every numbered volume.
    const fs::path base = folder / pathFromUtf8(name.substr(0, dot));
    out.clear();
    addRead(out, archive);
    addNumbered(out, [&](int n) { return volumePath(base, n); });
  } else if (ext == "rar") {
    const size_t part = low.rfind(".part", dot);
    if (part != std::string::npos &&
        allDigits(std::string_view(low).substr(part + 5, dot - part - 5))) {
      // "name.part1.rar": the parts with as many digits.
      const size_t width = dot - part - 5;
      // For "set.part01.rar", part is 3 and dot is 10, so width is 10 - 3 - 5 = 2. The stem is
      // "set.part", the tail ".rar", and n = 1 is padded to "01".
      const std::string stem = name.substr(0, part + 5), tail = name.substr(dot);
      addNumbered(out, [&](int n) {
        std::string digits = std::to_string(n);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        return folder / pathFromUtf8(stem + digits + tail);
      });
    } else {
      // "name.rar" then "name.r00", "name.r01", ...
      const std::string stem = name.substr(0, dot) + (name[dot + 1] == 'R' ? ".R" : ".r");
      addNumbered(out, [&](int n) {
        // addNumbered() counts from 1 while these volumes start at 0, so n = 1 gives "00" and n =
        // 2 gives "01".
        std::string digits = std::to_string(n - 1);
        if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
        return folder / pathFromUtf8(stem + digits);
      });
    }
  }
  // The archive itself may stand twice (a ".part1.rar" is also the first part).
  std::vector<ReadFile> unique;
  for (auto& r : out)
    if (std::none_of(unique.begin(), unique.end(), [&](const ReadFile& u) { return u.id == r.id; }))
      unique.push_back(std::move(r));
  return unique;
}

// Climbs from the archive's folder until a folder has dest's identity. For dest/sub/a.tar.gz the
// first step puts "sub/" into below, the second matches dest, and the result is "sub/a.tar.gz".
// The result is empty if dest has no identity or isn't met within 64 folders.
std::vector<std::string> readFilesBelow(const fs::path& archive, const fs::path& dest) {
  const auto destId = fileIdentity(dest);
  if (!destId) return {};
  std::error_code ec;
  fs::path folder = fs::absolute(archive, ec).parent_path();
  if (ec) return {};
  // The archive's folder as a path below dest, found part by part upwards.
  std::string below;
  for (int depth = 0; depth < 64; ++depth) {
    if (fileIdentity(folder) == destId) {
      std::vector<std::string> out;
      for (const auto& r : filesReadBy(archive)) out.push_back(below + r.name);
      return out;
    }
    // At the root parent_path() gives the root again, so the climb ends here.
    if (!folder.has_relative_path()) break;
    below = utf8Of(folder.filename()) + "/" + below;
    folder = folder.parent_path();
  }
  return {};
}

// Two passes: the first sorts the chosen entries into kept and held back, the second turns the
// kept ones into names. The second has to wait because a folder can be listed before the held-back
// file it contains. nullopt means only that token fired.
std::optional<NarrowedNames> narrowExtraction(const std::vector<ListedEntry>& entries,
                                              const std::vector<std::string>& names,
                                              bool passwordGiven, const Landing& landing,
                                              const std::vector<ReadFile>& read,
                                              std::stop_token token) {
  const std::unordered_set<std::string> chosen(names.begin(), names.end());
  const auto isChosen = [&](const std::string& raw) {
    // An entry is chosen by its own name or by a folder above it: "a/b/c" is tested whole, then as
    // "a" and "a/b".
    if (names.empty() || chosen.contains(raw)) return true;
    for (size_t at = raw.find('/'); at != std::string::npos; at = raw.find('/', at + 1))
      if (chosen.contains(raw.substr(0, at))) return true;
    return false;
  };
  std::unordered_set<std::string> readNames;
  for (const auto& r : read) readNames.insert(lowerAscii(r.name));
  // The number of components in stagedBase, so "a/b" gives 1 + 1 = 2. The cut is made by count
  // because the base is a raw name while the path being cut is the shown one, and their bytes may
  // differ.
  const size_t baseParts = landing.stagedBase.empty()
                               ? 0
                               : static_cast<size_t>(std::count(landing.stagedBase.begin(),
                                                                landing.stagedBase.end(), '/')) +
                                     1;

  NarrowedNames out;
  std::vector<size_t> kept;
  std::unordered_set<std::string> heldFolders;  // the folders above a held-back file (raw)
  for (size_t i = 0; i < entries.size(); ++i) {
    // Checked at entry 0 and then at every 4096th.
    if ((i & 0xFFF) == 0 && token.stop_requested()) return std::nullopt;
    const ListedEntry& e = entries[i];
    if (!isChosen(e.raw)) continue;
    // The base folder's own entry is dropped here too, as inside() wants something below it.
    if (!landing.stagedBase.empty() && !inside(e.raw, landing.stagedBase)) continue;
    if (e.folder) {
      kept.push_back(i);
      continue;
    }
    bool held = false;
    const std::string shown = shownPath(e, landing.encoding);
    // Tested first, so a file that is both encrypted and in the archive's place is listed as
    // locked only.
    if (e.encrypted && !passwordGiven) {
      out.held.locked.push_back(shown);
      held = true;
    } else if (!read.empty()) {
      const std::string rel = baseParts ? withoutLeading(shown, baseParts) : shown;
      const std::string last = rel.substr(rel.rfind('/') + 1);
      const std::string lowLast = lowerAscii(last);
      // lowerAscii() can't fold other letters, so a name beyond ASCII can't be ruled out by
      // comparing text and goes on to the identity check.
      const bool couldBe =
          readNames.contains(lowLast) || !isAscii(last) || last.find('~') != std::string::npos;
      if (couldBe) {
        // A file is held only if something already at its place has the identity of a file being
        // read. A path confinedPath() rejects, or a place with no identity, leaves it kept.
        if (auto at = confinedPath(landing.dest, rel, Links::allowed)) {
          const auto id = fileIdentity(*at);
          held = id && std::any_of(read.begin(), read.end(),
                                   [&](const ReadFile& r) { return r.id == *id; });
        }
        if (held) out.held.selfNamed.push_back(shown);
      }
    }
    if (!held) {
      kept.push_back(i);
      ++out.held.written;
      continue;
    }
    // Holding back "a/b/c" records "a" and "a/b", the folders that may no longer be named as a
    // whole.
    for (size_t at = e.raw.find('/'); at != std::string::npos; at = e.raw.find('/', at + 1))
      heldFolders.insert(e.raw.substr(0, at));
  }
  // Returning the names as chosen keeps an empty list empty, which still means the whole archive.
  if (!out.held.any()) {
    out.names = names;
    return out;
  }
  // A folder's name brings everything below it: only one that holds nothing held back is named.
  for (size_t i : kept) {
    std::string raw = entries[i].raw;
    if (entries[i].folder) {
      while (!raw.empty() && raw.back() == '/') raw.pop_back();
      // With "a/x" kept and "a/y" held back, naming "a" would bring "a/y" back, so only "a/x" is
      // named. The trailing slashes went first because heldFolders holds names without them.
      if (heldFolders.contains(raw)) continue;
    }
    out.names.push_back(std::move(raw));
  }
  return out;
}

std::expected<void, std::string> holdBack(ExtractJob& job, const std::vector<ListedEntry>& entries,
                                          std::vector<std::string>& names, bool passwordGiven,
                                          std::stop_token token) {
  const Landing landing{pathFromUtf8(job.req.Dest), job.encoding, job.stagedBase};
  auto narrowed = narrowExtraction(entries, names, passwordGiven, landing,
                                   filesReadBy(pathFromUtf8(job.req.Archive)), token);
  if (!narrowed) return std::unexpected("已取消");
  // Stored before the refusal below, so job.held is filled in even when an error is returned.
  job.held = std::move(narrowed->held);
  // written counts files, not folders, so a selection with only folders left beside the held-back
  // files is refused. Any locked file makes the error the password one.
  if (job.held.any() && job.held.written == 0)
    return std::unexpected(job.held.locked.empty() ? "没有可解压的文件" + selfNamedText(job.held)
                                                   : std::string(kNeedPassword));
  // Reached only on success; after an error the caller's names are unchanged.
  names = std::move(narrowed->names);
  return {};
}

std::string lockedText(const HeldBack& held) {
  if (held.locked.empty()) return {};
  // Without a written file there is no partial success to report, so the plain password text
  // stands alone.
  if (held.written == 0) return kNeedPassword;
  return "已解压 " + std::to_string(held.written) + " 个文件；" +
         std::to_string(held.locked.size()) + " 个加密文件需要密码: " + listOf(held.locked);
}

std::string selfNamedText(const HeldBack& held) {
  if (held.selfNamed.empty()) return {};
  return "（跳过 " + std::to_string(held.selfNamed.size()) +
         " 个文件：写到目标位置会覆盖正在读取的归档本身: " + listOf(held.selfNamed) + "）";
}

}  // namespace tdr
