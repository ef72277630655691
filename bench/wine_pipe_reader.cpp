// wine_pipe_reader.exe COMMAND-LINE: runs the command with its standard output and error on
// pipes made by CreatePipe, as a Windows program reading an archiver does, reads both to their
// end and throws the bytes away; prints the bytes read, the reads and the wall time. Under Wine
// such a pipe moves every write through the Wine server, unlike the host's pipe a program started
// from Linux writes into, so this is the fair "archiver alone" for the Windows program.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

DWORD WINAPI drain(LPVOID pipe) {
  static char buf[65536];
  DWORD n = 0;
  while (::ReadFile(static_cast<HANDLE>(pipe), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wine_pipe_reader \"COMMAND LINE\"\n");
    return 2;
  }
  std::wstring line = argv[1];
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!::CreatePipe(&outR, &outW, &sa, 1 << 16) || !::CreatePipe(&errR, &errW, &sa, 1 << 16)) {
    return 3;
  }
  ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  const auto t0 = std::chrono::steady_clock::now();
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    std::fprintf(stderr, "CreateProcess: %lu\n", ::GetLastError());
    return 3;
  }
  ::CloseHandle(outW);
  ::CloseHandle(errW);
  HANDLE errThread = ::CreateThread(nullptr, 0, drain, errR, 0, nullptr);
  static char buf[65536];
  DWORD n = 0;
  size_t bytes = 0, reads = 0;
  while (::ReadFile(outR, buf, sizeof buf, &n, nullptr) && n > 0) {
    bytes += n;
    ++reads;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::WaitForSingleObject(errThread, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu bytes in %zu reads, %.3f s, exit %lu\n", bytes, reads, s, code);
  return static_cast<int>(code);
}
