// The gathering's pipe: \\.\pipe\TandroZip.Gather.<session>.<user>.<verb>. The first start
// owns it (the first instance of the name) and takes one start's message at a time, answering
// "ok" once it has them; a start that gets no "ok" tries again, and when nobody holds the pipe
// any more it becomes the first itself.
#include <windows.h>
// After windows.h: SID texts.
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_win.h"
#include "shell/win/gather.h"

namespace tdr::win {
namespace {

using Clock = std::chrono::steady_clock;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr DWORD kBuffer = 64 * 1024;
constexpr char kAck[] = "ok";

// The user's SID as text, so that another user's starts never meet this one's.
std::wstring userSid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"unknown";
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(raw, TokenUser, buf.data(), size, &size)) return L"unknown";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return L"unknown";
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

std::wstring pipeName(const std::string& key) {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\TandroZip.Gather." + std::to_wstring(session) + L"." + userSid() + L"." +
         widen(key);
}

// Waits for an overlapped operation until `until`; false (and the operation cancelled) when
// it didn't end by then or failed.
bool finish(HANDLE pipe, OVERLAPPED& ov, Clock::time_point until, DWORD& moved) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  if (::WaitForSingleObject(ov.hEvent, wait) != WAIT_OBJECT_0) {
    ::CancelIoEx(pipe, &ov);
    ::GetOverlappedResult(pipe, &ov, &moved, TRUE);
    return false;
  }
  return ::GetOverlappedResult(pipe, &ov, &moved, FALSE) || ::GetLastError() == ERROR_MORE_DATA;
}

// One start's message, read whole (a message may come in pieces), or nothing.
std::optional<std::string> readMessage(HANDLE pipe, HANDLE event) {
  std::string msg;
  char buf[4096];
  const auto until = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    BOOL ok = ::ReadFile(pipe, buf, sizeof buf, &n, &ov);
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      if (!finish(pipe, ov, until, n)) return std::nullopt;
      ok = ::GetOverlappedResult(pipe, &ov, &n, FALSE);
      err = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    msg.append(buf, n);
    if (ok) return msg;
    if (err != ERROR_MORE_DATA) return std::nullopt;
  }
}

// As the first start: takes the messages of the starts that come while they keep coming.
void gatherAsFirst(HANDLE pipe, LaunchFiles& files, std::chrono::milliseconds quiet,
                   std::chrono::milliseconds longest) {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const auto last = Clock::now() + longest;
  auto until = std::min(Clock::now() + quiet, last);
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ::ResetEvent(event.get());
    DWORD n = 0;
    const BOOL ok = ::ConnectNamedPipe(pipe, &ov);
    const DWORD err = ok ? ERROR_PIPE_CONNECTED : ::GetLastError();
    if (err == ERROR_IO_PENDING) {
      if (!finish(pipe, ov, until, n)) return;
    } else if (err != ERROR_PIPE_CONNECTED) {
      return;
    }
    ::ResetEvent(event.get());
    if (auto msg = readMessage(pipe, event.get())) {
      // (A start that missed the answer sends its paths again: each is taken once.)
      for (auto& p : gatheredPaths(*msg))
        if (std::find(files.paths.begin(), files.paths.end(), p) == files.paths.end())
          files.paths.push_back(std::move(p));
      DWORD written = 0;
      OVERLAPPED wov{};
      wov.hEvent = event.get();
      ::ResetEvent(event.get());
      if (!::WriteFile(pipe, kAck, 2, &written, &wov) && ::GetLastError() == ERROR_IO_PENDING)
        finish(pipe, wov, Clock::now() + std::chrono::seconds(5), written);
      ::FlushFileBuffers(pipe);
    }
    ::DisconnectNamedPipe(pipe);
    until = std::min(Clock::now() + quiet, last);
  }
}

// As a later start: hands the paths over; true once the first start has them.
bool handOver(const std::wstring& name, const std::vector<std::string>& paths) {
  Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr));
  if (pipe.get() == INVALID_HANDLE_VALUE) {
    // Busy with another start's message: wait for it, then the caller tries again.
    if (::GetLastError() == ERROR_PIPE_BUSY) ::WaitNamedPipeW(name.c_str(), 2000);
    return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  const std::string msg = gatherMessage(paths);
  DWORD n = 0;
  if (!::WriteFile(pipe.get(), msg.data(), static_cast<DWORD>(msg.size()), &n, nullptr) ||
      n != msg.size())
    return false;
  char ack[8];
  return ::ReadFile(pipe.get(), ack, sizeof ack, &n, nullptr) && n == 2 &&
         std::string_view(ack, 2) == kAck;
}

}  // namespace

Gathered gatherLaunch(LaunchFiles own, std::chrono::milliseconds quiet,
                      std::chrono::milliseconds longest) {
  Gathered out;
  const std::string key = gatherKey(own);
  out.files = std::move(own);
  if (key.empty()) return out;
  const std::wstring name = pipeName(key);
  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < giveUp) {
    Handle pipe(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBuffer, kBuffer, 0, nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) {
      gatherAsFirst(pipe.get(), out.files, quiet, longest);
      return out;
    }
    if (handOver(name, out.files.paths)) {
      out.handedOver = true;
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Nobody answered and the pipe couldn't be had: this start acts on its own files.
  return out;
}

}  // namespace tdr::win
