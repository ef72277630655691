// The arguments from the wide command line, split by the system's own rules for quotes and
// backslashes.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "base/program_args.h"
#include "base/wide_win.h"

namespace tdr {

std::vector<std::string> programArguments(int, char**) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.push_back(win::narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

}  // namespace tdr
