// A stand-in for 7z.exe that runs the real one with the same command line, then, for a change of
// an archive ("a", "d" or "rn"), marks that the archiver has written its copy and waits to be
// ended: a cancel that comes after the archiver's work, before the copy takes the archive's
// place. hold.txt beside it names the real archiver on its first line and the mark's file on its
// second, both UTF-8.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

fs::path ownFolder() {
  std::wstring name(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return fs::path(name).parent_path();
}

// The command line after the program's own name, exactly as it was given.
std::wstring argumentsOf(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

}  // namespace

int main() {
  std::ifstream in(ownFolder() / "hold.txt", std::ios::binary);
  std::string real, mark;
  std::getline(in, real);
  std::getline(in, mark);
  if (real.empty() || mark.empty()) return 90;

  const std::wstring exe = fromUtf8(real).wstring();
  std::wstring line = L"\"" + exe + L"\"" + argumentsOf(::GetCommandLineW());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h && h != INVALID_HANDLE_VALUE)
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
    return 91;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 92;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);

  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const std::wstring command = argv && argc > 1 ? argv[1] : L"";
  ::LocalFree(argv);
  if (command == L"a" || command == L"d" || command == L"rn") {
    std::ofstream(fromUtf8(mark), std::ios::binary) << "written";
    ::Sleep(60000);
  }
  return static_cast<int>(code);
}
