// Sorting what a failed or stopped extraction left in its staging folder: only files that are
// provably whole leave it.
#include <array>
#include <fstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8_path.h"
#include "engine/jobs/extract_plan.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

// Eight tables of the reflected polynomial 0xEDB88320, for eight bytes a step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& crcTables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  return tables;
}

std::optional<uint32_t> fileCrc(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> buf(1 << 20);
  uint32_t crc = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    crc = crc32Of(buf.data(), static_cast<size_t>(in.gcount()), crc);
  }
  if (in.bad()) return std::nullopt;
  return crc;
}

std::string relativeName(const fs::path& root, const fs::path& p) {
  return genericUtf8Of(p.lexically_relative(root));
}

struct Listed {
  std::unordered_map<std::string, const ListedEntry*> byPath;
  // Folders that hold a listed entry: one left empty was only begun.
  std::unordered_set<std::string> holding;
};

Listed indexOf(const std::vector<ListedEntry>& entries) {
  Listed l;
  l.byPath.reserve(entries.size());
  for (const auto& e : entries) {
    std::string p = e.raw;
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty()) continue;
    l.byPath.emplace(p, &e);
    for (size_t at = p.rfind('/'); at != std::string::npos && at > 0; at = p.rfind('/', at - 1)) {
      if (!l.holding.insert(p.substr(0, at)).second) break;
    }
  }
  return l;
}

bool whole(const fs::path& file, const ListedEntry* listed, fs::file_time_type startedAt) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  if (listed && listed->size >= 0) {
    if (static_cast<int64_t>(size) != listed->size) return false;
    if (listed->size == 0) return true;
    if (listed->crc) return fileCrc(file) == listed->crc;
  }
  // The archiver sets a file's time once it has written and closed it.
  const auto time = fs::last_write_time(file, ec);
  return !ec && time < startedAt;
}

}  // namespace

uint32_t crc32Of(const void* data, size_t size, uint32_t crc) {
  const CrcTables& t = crcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo =
        crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  while (size-- > 0) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool holdsAbsoluteLink(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || target.is_absolute() || target.has_root_name() || target.has_root_directory())
      return true;
  }
  // What couldn't be read is taken for such a link: the moves then look at every name.
  return static_cast<bool>(ec);
}

KeptFiles keepWholeFiles(const fs::path& staging, const std::vector<ListedEntry>& entries,
                         const std::vector<std::string>& namedInErrors,
                         fs::file_time_type startedAt) {
  KeptFiles kept;
  const Listed listed = indexOf(entries);
  std::unordered_set<std::string> named;
  const std::string stagingText = genericUtf8Of(staging);
  for (std::string n : namedInErrors) {
    // Named as written: below the staging folder, or relative to it.
    if (n.starts_with(stagingText + "/")) n = n.substr(stagingText.size() + 1);
    named.insert(std::move(n));
  }
  std::vector<fs::path> folders;
  std::error_code ec;
  // Nothing below the staging folder is followed through a link; it is this job's own.
  for (auto it = fs::recursive_directory_iterator(staging, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    const std::string rel = relativeName(staging, p);
    if (fs::is_directory(st)) {
      folders.push_back(p);
      continue;
    }
    const auto found = listed.byPath.find(rel);
    const ListedEntry* entry = found == listed.byPath.end() ? nullptr : found->second;
    bool keep = !named.contains(rel);
    if (keep && fs::is_regular_file(st))
      keep = whole(p, entry, startedAt);
    else if (keep)
      keep = fs::is_symlink(st);
    if (keep) {
      ++kept.whole;
    } else {
      std::error_code rm;
      fs::remove(p, rm);
      if (fs::is_regular_file(st)) ++kept.removed;
    }
  }
  // Deepest first: a folder emptied here may empty the one above it.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    const std::string rel = relativeName(staging, *f);
    const auto found = listed.byPath.find(rel);
    const bool emptyInArchive =
        found != listed.byPath.end() && found->second->folder && !listed.holding.contains(rel);
    std::error_code rm;
    if (!emptyInArchive && fs::is_empty(*f, rm)) fs::remove(*f, rm);
  }
  return kept;
}

}  // namespace tdr
