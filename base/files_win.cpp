#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/sys_error.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"

namespace tdr {
namespace {

// How long a replace that meets a file held without delete sharing is tried again.
constexpr std::chrono::milliseconds kReplaceRetryTime{500};

std::wstring sysPath(const std::filesystem::path& p) {
  return win::longPath(std::filesystem::absolute(p).wstring());
}

// Renames the open file h over dest with POSIX semantics (Windows 10 1607 and later): a reader
// that opened dest sharing deletion keeps its handle on the old contents, and the name is the
// new file's at once. False when the system can't, or something holds dest without sharing
// deletion; the caller then falls back to MoveFileEx.
bool replaceKeepingReaders(HANDLE h, const std::wstring& dest) {
  // The class and flags as the documentation numbers them; the headers name them only for
  // builds that target Windows 10.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  const size_t nameBytes = dest.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buf.data(), &flags, sizeof flags);  // the Flags member shares ReplaceIfExists' place
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, dest.data(), nameBytes);
  return ::SetFileInformationByHandle(h, kRenameInfoEx, info, static_cast<DWORD>(buf.size()));
}

}  // namespace

std::expected<void, std::string> makeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  const std::filesystem::path abs = std::filesystem::absolute(dir).lexically_normal();
  std::filesystem::path cur;
  for (const auto& part : abs) {
    cur /= part;
    if (!cur.has_relative_path()) continue;  // the drive or share itself
    if (!::CreateDirectoryW(sysPath(cur).c_str(), nullptr)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) {
        return std::unexpected(sysError("mkdir " + utf8Of(cur), err));
      }
    }
  }
  DWORD attrs = ::GetFileAttributesW(sysPath(abs).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(sysError("mkdir " + utf8Of(dir), ::GetLastError()));
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected("mkdir " + utf8Of(dir) + ": not a directory");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> linkTarget(const std::filesystem::path& p) {
  if (pathKind(p) != PathKind::link) return p;
  // The system follows the whole chain in the open; the handle then names the final file.
  HANDLE h =
      ::CreateFileW(sysPath(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(sysError(utf8Of(p), ::GetLastError()));
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), 0);
  if (n >= name.size()) {
    name.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), 0);
  }
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (n == 0 || n >= name.size()) return std::unexpected(sysError(utf8Of(p), err));
  name.resize(n);
  if (name.starts_with(L"\\\\?\\UNC\\"))
    name = L"\\\\" + name.substr(8);
  else if (name.starts_with(L"\\\\?\\"))
    name = name.substr(4);
  return std::filesystem::path(name);
}

std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& given,
                                                 std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const auto resolved = linkTarget(given);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& file = *resolved;
  const std::string target = utf8Of(file);
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  // Unique per process, per call: two instances may save at once.
  const std::wstring tmpName = L"." + file.filename().wstring() + L".tmp-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(counter.fetch_add(1));
  const std::wstring tmp = sysPath(dir / tmpName);
  // Only this user reads the file: it is created in the user's own folders, which Windows
  // already keeps from other users; no sharing while it is written.
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(sysError("open " + target, ::GetLastError()));
  auto failWith = [&](const std::string& what, DWORD err) -> std::expected<void, std::string> {
    ::CloseHandle(h);
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(sysError(what, err));
  };
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr))
      return failWith("write " + target, ::GetLastError());
    p += written;
    left -= written;
  }
  if (!::FlushFileBuffers(h)) return failWith("sync " + target, ::GetLastError());
  const std::wstring dest = sysPath(file);
  // The replace that readers sharing deletion don't hold off (ours all do: readWholeFile):
  // where the system has it, the old file is unlinked even while such a reader has it open.
  const bool replaced = replaceKeepingReaders(h, dest);
  ::CloseHandle(h);
  if (replaced) return {};
  // A program that has the old file open without sharing its deletion (an editor, a virus
  // scanner, a reader that opened it without FILE_SHARE_DELETE) makes the replace fail for as
  // long as it holds it. Such holds are usually short, so the replace is tried again, but only
  // for a short while: a save must end, and one that can't is reported as failed.
  const auto giveUp = std::chrono::steady_clock::now() + kReplaceRetryTime;
  DWORD err = ERROR_SUCCESS;
  for (;;) {
    if (::MoveFileExW(tmp.c_str(), dest.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) break;
    if (std::chrono::steady_clock::now() >= giveUp) break;
    ::Sleep(10);
  }
  ::DeleteFileW(tmp.c_str());
  return std::unexpected(sysError("rename " + target, err));
}

std::expected<std::string, std::string> readWholeFile(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(sysPath(file).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(sysError("open " + utf8Of(file), ::GetLastError()));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return std::unexpected(sysError("read " + utf8Of(file), err));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(h);
  return out;
}

PathKind pathKind(const std::filesystem::path& p) {
  const DWORD attrs = ::GetFileAttributesW(sysPath(p).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return PathKind::folder;
  if (attrs & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
  return PathKind::file;
}

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& p) {
  // No access asked for: the file's information is read even while another program holds it
  // open for writing; a folder opens only with backup semantics.
  HANDLE h =
      ::CreateFileW(sysPath(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool ownedByUser(const std::filesystem::path&) { return true; }

}  // namespace tdr
