// The staging folder's system calls on Windows. Every path is given to the system whole ("\\?\" in
// front), so names with trailing dots or spaces keep them and a name like CON is a name, never a
// device; nothing in the destination is entered through a reparse point (a symbolic link or a
// junction), and one in the staging folder moves as itself.
#include <windows.h>

#include <functional>
#include <optional>
#include <random>

#include "base/handle_win.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/staging.h"
#include "engine/run/staging_platform.h"

namespace tdr {

namespace fs = std::filesystem;

namespace {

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

// A name that Windows programs read as a device (CON, NUL, COM1, LPT1.txt, ...) or can't
// reach (a trailing dot or space), changed the way the archiver changes it when it writes such
// a name itself: a leading "_", and "_" for each trailing dot or space. Other names are kept.
std::string deviceSafeName(std::string name) {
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

bool exists(DWORD err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

}  // namespace

namespace staging {

namespace {

std::wstring wideOf(const Folder& f) { return f.path().wstring(); }
std::wstring childOf(const Folder& f, const std::string& name) {
  return wideOf(f) + L"\\" + win::widen(name);
}

Step stepOf(bool ok) {
  if (ok) return {};
  const DWORD err = ::GetLastError();
  if (exists(err)) return {Step::taken, {}};
  return {Step::failed, win::errorText(err)};
}

// A read-only file is replaced as any other (as a rename over it does on POSIX).
void clearReadOnly(const std::wstring& p) {
  const DWORD held = attributesOf(p);
  if (held != INVALID_FILE_ATTRIBUTES && (held & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesW(p.c_str(), held & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

}  // namespace

Folder::~Folder() = default;

std::expected<Folder, std::string> openStaging(const fs::path& staging) {
  const std::wstring from = whole(staging);
  if (!isFolder(attributesOf(from))) return std::unexpected(lastError());
  return Folder(-1, from);
}

std::expected<Folder, std::string> openDestination(const fs::path& dest) {
  const std::wstring to = whole(dest);
  const DWORD attrs = attributesOf(to);
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(lastError());
  return Folder(-1, to);
}

std::expected<std::vector<std::string>, std::string> namesIn(const Folder& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW((wideOf(dir) + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
  std::vector<std::string> names;
  do {
    const std::wstring_view n = data.cFileName;
    if (n != L"." && n != L"..") names.push_back(win::narrow(n));
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

std::expected<Entry, std::string> entryAt(const Folder& dir, const std::string& name) {
  const DWORD attrs = attributesOf(childOf(dir, name));
  if (attrs == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError());
  Entry e;
  e.folder = isFolder(attrs);
  e.link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  e.mode = attrs;
  return e;
}

// A reparse point moves as itself: what it names is left as it is.
std::optional<std::string> linkToRetarget(const Folder&, const std::string&, const Entry&) {
  return std::nullopt;
}

std::expected<void, std::string> relink(const Folder&, const std::string&, const std::string&) {
  return {};
}

Step moveFile(const Folder& from, const std::string& name, const Folder& to,
              const std::string& target, bool overwrite) {
  const std::wstring at = childOf(to, target);
  if (overwrite) {
    const DWORD held = attributesOf(at);
    if (held != INVALID_FILE_ATTRIBUTES && !(held & FILE_ATTRIBUTE_DIRECTORY)) clearReadOnly(at);
  }
  return stepOf(::MoveFileExW(childOf(from, name).c_str(), at.c_str(),
                              overwrite ? MOVEFILE_REPLACE_EXISTING : 0) != 0);
}

// A folder on another volume (or one that can't be renamed) is merged instead.
Step moveFolder(const Folder& from, const std::string& name, const Folder& to,
                const std::string& target) {
  if (::MoveFileExW(childOf(from, name).c_str(), childOf(to, target).c_str(), 0)) return {};
  const DWORD err = ::GetLastError();
  if (exists(err) || err == ERROR_NOT_SAME_DEVICE || err == ERROR_ACCESS_DENIED)
    return {Step::taken, {}};
  return {Step::failed, win::errorText(err)};
}

Step makeFolder(const Folder& in, const std::string& name) {
  return stepOf(::CreateDirectoryW(childOf(in, name).c_str(), nullptr) != 0);
}

std::expected<Folder, std::string> openFolder(const Folder& in, const std::string& name) {
  std::wstring p = childOf(in, name);
  if (!isFolder(attributesOf(p))) return std::unexpected(lastError());
  return Folder(-1, std::move(p));
}

// RemoveDirectoryW doesn't enter a link to a folder: it goes as a link.
std::expected<void, std::string> replaceWithFolder(const Folder& in, const std::string& name) {
  const std::wstring target = childOf(in, name);
  const DWORD held = attributesOf(target);
  clearReadOnly(target);
  const bool removed = (held & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.c_str())
                                                         : ::DeleteFileW(target.c_str());
  if (!removed || !::CreateDirectoryW(target.c_str(), nullptr)) return std::unexpected(lastError());
  return {};
}

void finishFolder(const Entry& entry, const Folder& source, const Folder& made) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  Handle from(::CreateFileW(wideOf(source).c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                            OPEN_EXISTING, flags, nullptr));
  Handle to(::CreateFileW(wideOf(made).c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr,
                          OPEN_EXISTING, flags, nullptr));
  FILETIME created, accessed, written;
  if (from.ok() && to.ok() && ::GetFileTime(from.get(), &created, &accessed, &written))
    ::SetFileTime(to.get(), &created, &accessed, &written);
  ::SetFileAttributesW(
      wideOf(made).c_str(),
      entry.mode & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

std::string usableName(const std::string& name) { return deviceSafeName(name); }

// Names differing only in case are one name here.
std::string sameNameKey(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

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

}  // namespace tdr
