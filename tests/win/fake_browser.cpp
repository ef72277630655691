// A stand-in for the browser, behaving as Edge and Chrome do when asked for an app window: the
// process started writes down its arguments (to the file named by TDR_FAKE_BROWSER_LOG), starts
// a helper that lives on (for the milliseconds given by TDR_FAKE_BROWSER_LINGER) and exits at
// once. The helper writes "done" beside the log when it ends.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

void writeUtf8(const std::wstring& path, const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  ::CloseHandle(f);
}

}  // namespace

int wmain() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const std::wstring log = env(L"TDR_FAKE_BROWSER_LOG");
  if (argc == 2 && std::wstring(argv[1]) == L"--helper") {
    ::Sleep(static_cast<DWORD>(_wtoi(env(L"TDR_FAKE_BROWSER_LINGER").c_str())));
    writeUtf8(log + L".done", L"done");
    return 0;
  }
  std::wstring args;
  for (int i = 1; i < argc; ++i) args += std::wstring(argv[i]) + L"\n";
  writeUtf8(log, args);

  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --helper";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
    return 2;
  }
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return 0;
}
