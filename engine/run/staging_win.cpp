// Converting names in the staging folder and moving them into the destination. Every path is
// given to the system whole ("\\?\" in front), so names with trailing dots or spaces keep them
// and a name like CON is a name, never a device; nothing in the destination is entered through
// a reparse point (a symbolic link or a junction), and one in the staging folder moves as
// itself.
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "base/handle_win.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/jobs/extract_plan.h"
#include "engine/read/code_page.h"
#include "engine/read/name_encoding.h"
#include "engine/run/move_gate.h"
#include "engine/run/staging_platform.h"
#include "tasks/pause.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

using staging::isAscii;
using staging::numbered;

// A path as the system takes it without reinterpreting any of its names.
std::wstring whole(const fs::path& p) {
  std::error_code ec;
  std::wstring w = fs::absolute(p, ec).lexically_normal().wstring();
  if (ec) w = p.wstring();
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  if (w.starts_with(L"\\\\?\\")) return w;
  if (w.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

std::string lastError() { return win::errorText(::GetLastError()); }

// What is at a path, itself (a reparse point is not followed); INVALID_FILE_ATTRIBUTES: nothing.
DWORD attributesOf(const std::wstring& p) { return ::GetFileAttributesW(p.c_str()); }

bool isFolder(DWORD a) {
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names in a folder, sorted so that which of two equal readings gets the number doesn't
// depend on the file system's order.
std::expected<std::vector<std::wstring>, std::string> namesIn(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  std::vector<std::wstring> names;
  do {
    const std::wstring_view n = data.cFileName;
    if (n != L"." && n != L"..") names.emplace_back(n);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// A name that Windows programs read as a device (CON, NUL, COM1, LPT1.txt, ...) or can't
// reach (a trailing dot or space), changed the way the archiver changes it when it writes such
// a name itself: a leading "_", and "_" for each trailing dot or space. Other names are kept.
std::string usableName(std::string name) {
  for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i)
    name[i - 1] = '_';
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                      stem == "CONIN$" || stem == "CONOUT$" ||
                      (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                       stem[3] >= '1' && stem[3] <= '9');
  return device ? "_" + name : name;
}

// "name_k.ext" for "name.ext", as the archiver itself names a file that keeps both.
std::string keptBoth(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
}

bool exists(DWORD err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

class Mover {
 public:
  Mover(const StagedNames& names, OnConflict conflict, MoveGate& gate)
      : names_(names),
        conflict_(conflict),
        overwrite_(conflict == OnConflict::Overwrite),
        gate_(gate) {}

  // rawWhere: the folder's path in staging, relative ("" at the top).
  void merge(const std::wstring& from, const std::wstring& to, const std::string& where,
             const std::string& rawWhere) {
    auto names = namesIn(from);
    if (!names) return note(where, names.error());
    std::set<std::string> used;
    for (const auto& wideName : *names) {
      if (cancelled || !gate_.pass()) {
        cancelled = true;
        return;
      }
      const std::string name = win::narrow(wideName);
      const std::string rawPath = rawWhere.empty() ? name : rawWhere + "/" + name;
      std::string target = readName(name, rawPath);
      const std::string usable = usableName(target);
      if (usable != target) {
        target = usable;
        ++report.renamed;
      }
      // Names differing only in case are one name here.
      if (!used.insert(lowered(target)).second) {
        for (int k = 2;; ++k) {
          std::string next = numbered(target, k);
          if (used.insert(lowered(next)).second) {
            target = std::move(next);
            break;
          }
        }
        ++report.renamed;
      }
      place(from + L"\\" + wideName, to + L"\\" + win::widen(target),
            where.empty() ? target : where + "/" + target, rawPath);
    }
  }

  MoveReport report;
  std::string firstError;
  bool cancelled = false;

 private:
  static std::string lowered(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  }

  // One name as it goes into the destination.
  std::string readName(const std::string& name, const std::string& rawPath) {
    if (names_.asTheyAre) return name;
    const bool read = names_.wholeArchive
                          ? !isAscii(name) && !(names_.utf8Paths.contains(rawPath) && isUtf8(name))
                          : !isUtf8(name);
    if (!read) return name;
    // A zip's name without the flag was written as the archiver read it: back to its bytes.
    const std::optional<std::string> bytes =
        names_.wholeArchive ? legacyBytesOf(name) : std::nullopt;
    if (auto decoded = decodeName(bytes ? *bytes : name, names_.encoding))
      return std::move(*decoded);
    ++report.undecodable;
    return name;
  }

  void note(const std::string& where, const std::string& why) {
    if (firstError.empty()) firstError = "无法放置 " + where + ": " + why;
  }

  // A file, or a reparse point moved as itself; with KeepBoth one that meets a name takes a
  // free one.
  void placeFile(const std::wstring& source, const std::wstring& target, const std::string& where) {
    std::wstring at = target;
    for (int k = 1;; ++k) {
      const DWORD flags = overwrite_ ? MOVEFILE_REPLACE_EXISTING : 0;
      // A read-only file is replaced as any other (as a rename over it does on POSIX).
      if (const DWORD held = attributesOf(at); overwrite_ && held != INVALID_FILE_ATTRIBUTES &&
                                               !(held & FILE_ATTRIBUTE_DIRECTORY) &&
                                               (held & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(at.c_str(), held & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if (::MoveFileExW(source.c_str(), at.c_str(), flags)) {
        ++report.placed;
        return;
      }
      const DWORD err = ::GetLastError();
      if (!exists(err)) return note(where, win::errorText(err));
      if (conflict_ != OnConflict::KeepBoth || k > 10000) return;
      at = siblingNamed(target, k);
    }
  }

  // The path beside target whose last name is keptBoth(name, k).
  static std::wstring siblingNamed(const std::wstring& target, int k) {
    const size_t cut = target.rfind(L'\\');
    return target.substr(0, cut + 1) + win::widen(keptBoth(win::narrow(target.substr(cut + 1)), k));
  }

  void place(const std::wstring& source, std::wstring target, const std::string& where,
             const std::string& rawPath) {
    const DWORD attrs = attributesOf(source);
    if (attrs == INVALID_FILE_ATTRIBUTES) return note(where, lastError());
    if (!isFolder(attrs)) return placeFile(source, target, where);
    // A folder the destination lacks moves in whole when nothing below it needs reading.
    if (names_.asTheyAre) {
      if (::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        ++report.placed;
        return;
      }
      const DWORD err = ::GetLastError();
      if (!exists(err) && err != ERROR_NOT_SAME_DEVICE && err != ERROR_ACCESS_DENIED)
        return note(where, win::errorText(err));
    }
    bool made = ::CreateDirectoryW(target.c_str(), nullptr) != 0;
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) return note(where, lastError());
    if (!made && !isFolder(attributesOf(target))) {
      // Something that isn't a folder (or a link to one) holds the name: it goes only when
      // replacing; keeping both, the folder takes a free name. A link to a folder goes as a
      // link: RemoveDirectoryW doesn't enter it.
      if (conflict_ == OnConflict::Skip) return;
      if (conflict_ == OnConflict::KeepBoth) {
        for (int k = 1; !made && k <= 10000; ++k) {
          const std::wstring next = siblingNamed(target, k);
          made = ::CreateDirectoryW(next.c_str(), nullptr) != 0;
          if (made) target = next;
          if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) return note(where, lastError());
        }
        if (!made) return;
      } else {
        const DWORD held = attributesOf(target);
        if (held != INVALID_FILE_ATTRIBUTES && (held & FILE_ATTRIBUTE_READONLY))
          ::SetFileAttributesW(target.c_str(), held & ~DWORD{FILE_ATTRIBUTE_READONLY});
        const bool removed = (held & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.c_str())
                                                               : ::DeleteFileW(target.c_str());
        if (!removed || !::CreateDirectoryW(target.c_str(), nullptr))
          return note(where, lastError());
        made = true;
      }
    }
    ++report.placed;
    merge(source, target, where, rawPath);
    if (made) {
      // A folder this extraction made gets the archive's attributes and time.
      Handle from(::CreateFileW(
          source.c_str(), FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      Handle to(::CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      FILETIME created, accessed, written;
      if (from.ok() && to.ok() && ::GetFileTime(from.get(), &created, &accessed, &written))
        ::SetFileTime(to.get(), &created, &accessed, &written);
      ::SetFileAttributesW(target.c_str(), attrs & (FILE_ATTRIBUTE_READONLY |
                                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    }
  }

  const StagedNames& names_;
  OnConflict conflict_;
  bool overwrite_;
  MoveGate& gate_;
};

}  // namespace

namespace staging {

bool isRealFolder(const fs::path& p) { return isFolder(attributesOf(whole(p))); }

// Folders have no owner worth asking here: the user's own profile holds the destinations.
bool mayRemoveLeftFolder(const fs::path& p) { return isRealFolder(p); }

bool stillThere(const fs::path& p) { return attributesOf(whole(p)) != INVALID_FILE_ATTRIBUTES; }

std::expected<fs::path, std::string> makeUniqueFolder(const fs::path& dest,
                                                      const std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  fs::path made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::string n = name;
    for (int i = 0; i < 6; ++i) n.push_back(kLetters[rd() % (sizeof kLetters - 1)]);
    const fs::path p = dest / pathFromUtf8(n);
    // Claimed by CreateDirectoryW failing on an existing name; under the destination it has
    // the destination's permissions, as the extracted files will.
    if (::CreateDirectoryW(whole(p).c_str(), nullptr)) {
      made = p;
    } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (made.empty())
    return std::unexpected("无法在 " + utf8Of(dest) + " 中创建临时文件夹: " + lastError());
  ::SetFileAttributesW(whole(made).c_str(), FILE_ATTRIBUTE_HIDDEN);
  return made;
}

void rewriteLocked(const fs::path& file,
                   const std::function<std::string(const std::string&)>& edit) {
  Handle h(::CreateFileW(whole(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return;
  OVERLAPPED all{};
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &all)) return;
  struct Unlock {
    HANDLE h;
    ~Unlock() {
      OVERLAPPED o{};
      ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &o);
    }
  } unlock{h.get()};
  std::string text;
  char buf[4096];
  for (DWORD n = 0; ::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0;)
    text.append(buf, n);
  const std::string edited = edit(text);
  if (edited == text) return;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get())) return;
  for (size_t done = 0; done < edited.size();) {
    DWORD n = 0;
    if (!::WriteFile(h.get(), edited.data() + done, static_cast<DWORD>(edited.size() - done), &n,
                     nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

}  // namespace staging

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, OnConflict conflict,
                                                     const MoveLimits& limits) {
  const std::wstring from = whole(staging);
  if (!isFolder(attributesOf(from))) return std::unexpected("无法打开临时文件夹: " + lastError());
  // The destination itself is the user's choice, a link to a folder included.
  const std::wstring to = whole(dest);
  const DWORD destAttrs = attributesOf(to);
  if (destAttrs == INVALID_FILE_ATTRIBUTES || !(destAttrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected("无法打开解压目录 " + utf8Of(dest) + ": " + lastError());
  MoveGate gate(limits);
  Mover mover(names, conflict, gate);
  mover.merge(from, to, "", "");
  if (mover.cancelled)
    return std::unexpected("已取消（已放入解压目录 " + std::to_string(mover.report.placed) +
                           " 项，其余未放入）");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

}  // namespace tdr
