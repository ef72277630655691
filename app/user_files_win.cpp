#include <windows.h>
// windows.h first: the shell's headers use its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "app/user_files.h"
#include "base/wide_win.h"

namespace tdr {

std::string userHomeDir() {
  // The environment first, as on Linux, so that a test or the user can point it elsewhere.
  // _wgetenv: the narrow environment is in the ANSI code page.
  if (const wchar_t* h = _wgetenv(L"USERPROFILE"); h && *h) return win::narrow(h);
  PWSTR folder = nullptr;
  std::string home;
  if (SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder) == S_OK && folder) {
    home = win::narrow(folder);
  }
  CoTaskMemFree(folder);
  return home;
}

}  // namespace tdr

namespace tdr {

bool userCanRead(const std::string& path, bool isFolder) {
  // Opening is the only real test: the access bits of the C library know nothing of ACLs.
  // Every sharing mode, so that a file another program has open still counts as readable.
  HANDLE h = CreateFileW(win::longPath(path).c_str(), isFolder ? FILE_LIST_DIRECTORY : GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, isFolder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace tdr
