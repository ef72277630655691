#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "base/spawn.h"
#include "base/wide_win.h"

namespace tdr {

// The opener is the shell's own verb: ShellExecuteW opens a folder in Explorer, an address in
// the default browser and a file with its registered program, and doesn't wait for them.
std::expected<void, std::string> startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program given"));
  std::wstring params;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!params.empty()) params += L' ';
    // Quoted the way the C runtime splits a command line: backslashes before a quote doubled.
    const std::wstring a = win::widen(argv[i]);
    params += L'"';
    size_t slashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++slashes;
      } else if (c == L'"') {
        params.append(slashes + 1, L'\\');
        slashes = 0;
      } else {
        slashes = 0;
      }
      params += c;
    }
    params.append(slashes, L'\\');
    params += L'"';
  }
  const std::wstring file = win::widen(argv[0]);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    return std::unexpected(argv[0] + ": " + win::errorText(::GetLastError()));
  }
  return {};
}

// The target itself is what the shell opens; Explorer for a folder.
std::vector<std::string> openerCommand(const std::string& target) { return {target}; }

}  // namespace tdr
