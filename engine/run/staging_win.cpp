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

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/jobs/extract_plan.h"
#include "engine/read/code_page.h"
#include "engine/read/name_encoding.h"
#include "engine/run/move_gate.h"
#include "tasks/pause.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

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

// "name (k).ext" for "name.ext"; a leading dot doesn't start an extension.
std::string numbered(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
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

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class Mover {
 public:
  Mover(const StagedNames& names, bool overwrite, MoveGate& gate)
      : names_(names), overwrite_(overwrite), gate_(gate) {}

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

  void place(const std::wstring& source, const std::wstring& target, const std::string& where,
             const std::string& rawPath) {
    const DWORD attrs = attributesOf(source);
    if (attrs == INVALID_FILE_ATTRIBUTES) return note(where, lastError());
    if (!isFolder(attrs)) {
      // A file, or a reparse point moved as itself.
      const DWORD flags = overwrite_ ? MOVEFILE_REPLACE_EXISTING : 0;
      // A read-only file is replaced as any other (as a rename over it does on POSIX).
      if (const DWORD held = attributesOf(target); overwrite_ && held != INVALID_FILE_ATTRIBUTES &&
                                                   !(held & FILE_ATTRIBUTE_DIRECTORY) &&
                                                   (held & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(target.c_str(), held & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if (!::MoveFileExW(source.c_str(), target.c_str(), flags)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
          note(where, win::errorText(err));
      } else {
        ++report.placed;
      }
      return;
    }
    bool made = ::CreateDirectoryW(target.c_str(), nullptr) != 0;
    if (!made && ::GetLastError() != ERROR_ALREADY_EXISTS) return note(where, lastError());
    if (!made && !isFolder(attributesOf(target))) {
      // Something that isn't a folder (or a link to one) holds the name: it goes only when
      // replacing. A link to a folder goes as a link: RemoveDirectoryW doesn't enter it.
      if (!overwrite_) return;
      const DWORD held = attributesOf(target);
      if (held != INVALID_FILE_ATTRIBUTES && (held & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(target.c_str(), held & ~DWORD{FILE_ATTRIBUTE_READONLY});
      const bool removed = (held & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.c_str())
                                                             : ::DeleteFileW(target.c_str());
      if (!removed || !::CreateDirectoryW(target.c_str(), nullptr)) return note(where, lastError());
      made = true;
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
  bool overwrite_;
  MoveGate& gate_;
};

constexpr std::string_view kStagingPrefix = ".tdr-extract-";

// The process that made a folder named "<prefix><pid>-XXXXXX", if the name is one.
std::optional<DWORD> stagingOwner(const std::string& name) {
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  const std::string rest = name.substr(kStagingPrefix.size());
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 9 || rest.size() != dash + 7 ||
      rest.find_first_not_of("0123456789") != dash)
    return std::nullopt;
  const auto pid = static_cast<DWORD>(std::stoul(rest.substr(0, dash)));
  if (pid == 0) return std::nullopt;
  return pid;
}

// Whether a folder named like a staging folder belongs to a process that has ended (never
// this one's).
bool ownerEnded(const std::string& name) {
  const auto pid = stagingOwner(name);
  if (!pid || *pid == ::GetCurrentProcessId()) return false;
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, *pid));
  // No such process; one that can't be opened is someone's and left alone.
  if (!process.ok()) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

// Removes a folder left by an ended process: only a real folder (not a reparse point).
void removeLeftFolder(const fs::path& p) {
  if (!isFolder(attributesOf(whole(p)))) return;
  std::error_code rm;
  fs::remove_all(p, rm);
}

// Folders "<prefix><pid>-XXXXXX" in dest whose process has ended: left by a crash. Only real
// folders go; a running process's (this one's included) are never touched.
void removeLeftStaging(const fs::path& dest) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (ownerEnded(utf8Of(it->path().filename()))) removeLeftFolder(it->path());
  }
}

// The record's file; empty: nothing is recorded.
std::mutex recordMu;
fs::path recordFile;

fs::path currentRecord() {
  std::scoped_lock lock(recordMu);
  return recordFile;
}

// Rewrites the record under an exclusive lock (other instances of the program share the run
// folder): keep says which recorded folders stay, then `add` is appended. Paths are UTF-8,
// each ended by a NUL, which no path holds.
void editRecord(const fs::path& file, const std::function<bool(const fs::path&)>& keep,
                const fs::path& add = {}) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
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
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) break;  // a torn last entry: dropped
    const fs::path p = pathFromUtf8(std::string_view(text).substr(at, end - at));
    if (!p.empty() && keep(p)) kept.append(utf8Of(p)).push_back('\0');
    at = end + 1;
  }
  if (!add.empty()) kept.append(utf8Of(add)).push_back('\0');
  if (kept == text) return;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get())) return;
  for (size_t done = 0; done < kept.size();) {
    DWORD n = 0;
    if (!::WriteFile(h.get(), kept.data() + done, static_cast<DWORD>(kept.size() - done), &n,
                     nullptr) ||
        n == 0)
      return;
    done += n;
  }
}

bool stillThere(const fs::path& p) { return attributesOf(whole(p)) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void setStagingRecord(const fs::path& file) {
  std::scoped_lock lock(recordMu);
  recordFile = file;
}

void forgetStagingFolder(const fs::path& staging) {
  const fs::path file = currentRecord();
  if (file.empty() || staging.empty()) return;
  std::error_code ec;
  const fs::path all = fs::absolute(staging, ec);
  editRecord(file, [&](const fs::path& p) { return p != all && stillThere(p); });
}

void removeRecordedStaging(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  editRecord(file, [](const fs::path& p) {
    // Only what is named like a staging folder is ever touched; anything else is dropped.
    if (!p.is_absolute() || !stagingOwner(utf8Of(p.filename()))) return false;
    if (ownerEnded(utf8Of(p.filename()))) removeLeftFolder(p);
    // What is no folder now (gone, or put in its place) is no longer ours to look after.
    return isFolder(attributesOf(whole(p)));
  });
}

std::expected<fs::path, std::string> makeStagingFolder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected("无法创建解压目录 " + utf8Of(dest) + ": " + ec.message());
  removeLeftStaging(dest);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  fs::path made;
  for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
    std::string name = std::string(kStagingPrefix) + std::to_string(::GetCurrentProcessId()) + "-";
    for (int i = 0; i < 6; ++i) name.push_back(kLetters[rd() % (sizeof kLetters - 1)]);
    const fs::path p = dest / name;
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
  if (const fs::path file = currentRecord(); !file.empty()) {
    // Recorded absolute, so that the start-up finds it whatever the current folder then is.
    const fs::path all = fs::absolute(made, ec);
    // Folders already removed leave the record on the way.
    editRecord(file, stillThere, ec ? made : all);
  }
  return made;
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const std::string& encoding, bool overwrite) {
  StagedNames names;
  names.encoding = encoding;
  return moveIntoPlace(staging, dest, names, overwrite, MoveLimits{});
}

std::expected<MoveReport, std::string> moveIntoPlace(const fs::path& staging, const fs::path& dest,
                                                     const StagedNames& names, bool overwrite,
                                                     const MoveLimits& limits) {
  const std::wstring from = whole(staging);
  if (!isFolder(attributesOf(from))) return std::unexpected("无法打开临时文件夹: " + lastError());
  // The destination itself is the user's choice, a link to a folder included.
  const std::wstring to = whole(dest);
  const DWORD destAttrs = attributesOf(to);
  if (destAttrs == INVALID_FILE_ATTRIBUTES || !(destAttrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected("无法打开解压目录 " + utf8Of(dest) + ": " + lastError());
  MoveGate gate(limits);
  Mover mover(names, overwrite, gate);
  mover.merge(from, to, "", "");
  if (mover.cancelled)
    return std::unexpected("已取消（已放入解压目录 " + std::to_string(mover.report.placed) +
                           " 项，其余未放入）");
  if (!mover.firstError.empty()) return std::unexpected(mover.firstError);
  return mover.report;
}

}  // namespace tdr
