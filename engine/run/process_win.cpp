// The process runner's system calls on Windows: every child is created suspended, hidden, with
// an explicit list of the handles it inherits, put in a job object of its own (which also holds
// the console host Windows starts beside it), and only then let run. Cancel ends the whole job
// at once; pause and resume suspend and resume every process in it.
#include <windows.h>
#include <winternl.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/handle_win.h"
#include "base/sys_error.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/process.h"
#include "engine/run/process_platform.h"

namespace tdr {
namespace {

// The exit code a job's processes get when the job is ended: tells "killed" from a real exit.
constexpr UINT kKilledCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT

using NtProcessCall = LONG(NTAPI*)(HANDLE);

NtProcessCall ntCall(const char* name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<NtProcessCall>(
                     reinterpret_cast<void*>(::GetProcAddress(ntdll, name)))
               : nullptr;
}

std::wstring quoteArg(const std::string& arg) {
  const std::wstring a = win::widen(arg);
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  // The C runtime's splitting rules (7z.exe's own parser takes quotes the same way): quoted,
  // backslashes doubled only before a quote.
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  out += L'"';
  return out;
}

std::wstring commandLine(const ChildSpec& child) {
  std::wstring line = quoteArg(child.program);
  for (const auto& a : child.args) line += L" " + quoteArg(a);
  return line;
}

// Starts child with the three handles as its standard streams, hidden, in a job of its own.
// Returns the error text on failure.
std::string startInJob(const ChildSpec& child, HANDLE in, HANDLE out, HANDLE err,
                       proc::Child& started) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return "CreateJobObject: " + win::errorText(::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The program gone (even killed) takes its children with it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::array<HANDLE, 3> inherit{in, out, err};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return "InitializeProcThreadAttributeList: " + win::errorText(::GetLastError());
  }
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                              sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;

  std::wstring line = commandLine(child);
  const std::wstring program = win::longPath(child.program);
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                       EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD startErr = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) return win::errorText(startErr);
  Handle thread(pi.hThread);
  Handle process(pi.hProcess);
  if (!::AssignProcessToJobObject(job.get(), pi.hProcess)) {
    const DWORD e = ::GetLastError();
    ::TerminateProcess(pi.hProcess, kKilledCode);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    return "AssignProcessToJobObject: " + win::errorText(e);
  }
  started.process = reinterpret_cast<intptr_t>(process.release());
  started.group = reinterpret_cast<intptr_t>(job.release());
  ::ResumeThread(thread.get());
  return {};
}

}  // namespace

const char* engineFileName() { return "7z.exe"; }

void killGroup(int64_t groupId) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(static_cast<intptr_t>(groupId)), kKilledCode);
}

// Windows has no other signals for a job than its end.
void signalGroup(int64_t groupId, int) { killGroup(groupId); }

namespace {

// Calls NtSuspendProcess or NtResumeProcess on every process of the job.
void eachProcess(int64_t groupId, NtProcessCall call) {
  HANDLE job = reinterpret_cast<HANDLE>(static_cast<intptr_t>(groupId));
  if (!call) return;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return;
  }
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    Handle p(::OpenProcess(PROCESS_SUSPEND_RESUME, FALSE,
                           static_cast<DWORD>(ids.list.ProcessIdList[i])));
    if (p) call(p.get());
  }
}

}  // namespace

std::string ownExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// The archiver isn't installed system-wide on Windows: only the bundled engine folder counts.
std::vector<std::string> searchPathDirs() { return {}; }

namespace proc {

void Stream::close() {
  if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  native_ = -1;
}

// The child's end is inheritable (and listed explicitly at each start); this side's is not.
std::expected<Pipe, std::string> makePipe(bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 1 << 16))
    return std::unexpected(sysError("CreatePipe", ::GetLastError()));
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return Pipe{Stream(reinterpret_cast<intptr_t>(r)), Stream(reinterpret_cast<intptr_t>(w))};
}

size_t readSome(const Stream& s, char* buf, size_t size) {
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(s.native()), buf, static_cast<DWORD>(size), &n, nullptr))
    return 0;
  return n;
}

std::optional<size_t> writeSome(const Stream& s, std::string_view data) {
  DWORD n = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(s.native()), data.data(),
                   static_cast<DWORD>(data.size()), &n, nullptr))
    return std::nullopt;
  return n;
}

// Without input the child reads a pipe that is closed at once: an immediate end of input.
std::expected<Child, std::string> spawn(const ChildSpec& command, const Stream* in,
                                        const Stream& out, const Stream& err) {
  std::optional<Pipe> none;
  if (!in) {
    auto made = makePipe(true);
    if (!made) return std::unexpected(made.error());
    none = std::move(*made);
    in = &none->read;
  }
  Child child;
  if (std::string e = startInJob(command, reinterpret_cast<HANDLE>(in->native()),
                                 reinterpret_cast<HANDLE>(out.native()),
                                 reinterpret_cast<HANDLE>(err.native()), child);
      !e.empty())
    return std::unexpected(std::move(e));
  return child;
}

bool waitExited(const Child& child, std::string& waitError) {
  if (::WaitForSingleObject(reinterpret_cast<HANDLE>(child.process), INFINITE) != WAIT_FAILED)
    return true;
  waitError = win::errorText(::GetLastError());
  return false;
}

// The job goes with the process: what the archiver started and left is ended with it.
ProcessEnd collect(Child& child) {
  Handle process(reinterpret_cast<HANDLE>(child.process));
  Handle job(reinterpret_cast<HANDLE>(static_cast<intptr_t>(child.group)));
  child.process = -1;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code))
    return {ProcessEnd::Kind::waitFailed, 0, win::errorText(::GetLastError())};
  if (code == kKilledCode) return {ProcessEnd::Kind::killed, 0, {}};
  return {ProcessEnd::Kind::exited, code, {}};
}

void suspendGroup(int64_t group) {
  static const NtProcessCall suspend = ntCall("NtSuspendProcess");
  eachProcess(group, suspend);
}

void resumeGroup(int64_t group) {
  static const NtProcessCall resume = ntCall("NtResumeProcess");
  eachProcess(group, resume);
}

}  // namespace proc
}  // namespace tdr
