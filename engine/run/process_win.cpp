// The Windows process runner: every child is created suspended, hidden, with an explicit list of
// the handles it inherits, put in a job object of its own (which also holds the console host
// Windows starts beside it), and only then let run. Cancel ends the whole job at once; pause and
// resume suspend and resume every process in it.
#include <windows.h>
#include <winternl.h>

#include <array>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/handle_win.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/memory.h"
#include "engine/run/process.h"

namespace tdr {
namespace {

// The exit code a job's processes get when the job is ended: tells "killed" from a real exit.
constexpr UINT kKilledCode = 0xC000013A;  // STATUS_CONTROL_C_EXIT
// What ProcessGroups hands to signalGroup for pause and resume here.
constexpr int kSuspend = 1;
constexpr int kResume = 2;

using NtProcessCall = LONG(NTAPI*)(HANDLE);

NtProcessCall ntCall(const char* name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<NtProcessCall>(
                     reinterpret_cast<void*>(::GetProcAddress(ntdll, name)))
               : nullptr;
}

// A pipe whose child end is inheritable (and listed explicitly at creation) and whose own end
// is not.
bool makePipe(Handle& readEnd, Handle& writeEnd, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 1 << 16)) return false;
  readEnd = Handle(r);
  writeEnd = Handle(w);
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return true;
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

struct Started {
  Handle process;
  Handle job;
};

// Starts child with the three handles as its standard streams, hidden, in a job of its own.
// Returns the error text on failure.
std::string startInJob(const ChildSpec& child, HANDLE in, HANDLE out, HANDLE err, Started& s) {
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
  s.process = Handle(pi.hProcess);
  if (!::AssignProcessToJobObject(job.get(), pi.hProcess)) {
    const DWORD e = ::GetLastError();
    ::TerminateProcess(pi.hProcess, kKilledCode);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    s.process.reset();
    return "AssignProcessToJobObject: " + win::errorText(e);
  }
  s.job = std::move(job);
  ::ResumeThread(thread.get());
  return {};
}

// Reads a pipe to its end on its own thread.
std::jthread drainTo(HANDLE pipe, std::function<void(std::string_view)> sink) {
  return std::jthread([pipe, sink = std::move(sink)] {
    std::array<char, 65536> buf;
    DWORD n = 0;
    while (::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0) {
      sink(std::string_view(buf.data(), n));
    }
  });
}

// Writes the input, then closes the pipe; a child that stops reading just ends the writing.
std::jthread feed(Handle pipe, std::string_view data) {
  return std::jthread([p = std::move(pipe), data]() mutable {
    while (!data.empty()) {
      DWORD n = 0;
      DWORD chunk = data.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(data.size());
      if (!::WriteFile(p.get(), data.data(), chunk, &n, nullptr)) break;
      data.remove_prefix(n);
    }
    p.reset();
  });
}

void waitEnd(Started& s, size_t slot, ProcessGroups& groups, PauseTicket& ticket, ChildEnd& end) {
  ::WaitForSingleObject(s.process.get(), INFINITE);
  DWORD code = 0;
  const bool got = ::GetExitCodeProcess(s.process.get(), &code);
  const DWORD waitErr = ::GetLastError();
  ticket.release();
  groups.reaped(slot);
  if (!got) {
    end.error = "等待引擎结束失败: " + win::errorText(waitErr);
  } else if (code == kKilledCode) {
    end.error = "killed";
  } else if (code != 0) {
    end.error = exitStatusText(code);
  }
}

}  // namespace

const char* engineFileName() { return "7z.exe"; }

void killGroup(int64_t groupId) {
  ::TerminateJobObject(reinterpret_cast<HANDLE>(static_cast<intptr_t>(groupId)), kKilledCode);
}

void signalGroup(int64_t groupId, int signal) {
  HANDLE job = reinterpret_cast<HANDLE>(static_cast<intptr_t>(groupId));
  if (signal != kSuspend && signal != kResume) {
    killGroup(groupId);
    return;
  }
  static const NtProcessCall suspend = ntCall("NtSuspendProcess");
  static const NtProcessCall resume = ntCall("NtResumeProcess");
  NtProcessCall call = signal == kSuspend ? suspend : resume;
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

ChildEnd runChild(std::stop_token token, const ChildSpec& command, const OutputSink& onOut,
                  std::string& err, ProcessGroups* groups, PauseControl* pause) {
  ChildEnd end;
  ProcessGroups ownGroups;
  ProcessGroups& jobGroups = groups ? *groups : ownGroups;
  if (token.stop_requested()) {
    end.error = "已取消";
    return end;
  }
  Handle outR, outW, errR, errW, inR, inW;
  const bool feedInput = command.input.has_value();
  if (!makePipe(outR, outW, false) || !makePipe(errR, errW, false) || !makePipe(inR, inW, true)) {
    end.error = "CreatePipe: " + win::errorText(::GetLastError());
    return end;
  }
  // Without input the child reads a pipe that is closed at once: an immediate end of input.
  Started s;
  if (std::string e = startInJob(command, inR.get(), outW.get(), errW.get(), s); !e.empty()) {
    end.error = "无法启动引擎 " + command.program + ": " + e;
    return end;
  }
  end.started = true;
  outW.reset();
  errW.reset();
  inR.reset();

  const size_t slot = jobGroups.add(reinterpret_cast<intptr_t>(s.job.get()));
  std::stop_callback onStop(token, [&jobGroups] { jobGroups.killAll(); });
  PauseTicket pauseTicket(pause, [&jobGroups, slot](bool stop) {
    jobGroups.signalOne(slot, stop ? kSuspend : kResume);
  });

  std::jthread writer;
  if (feedInput && !command.input->empty()) {
    writer = feed(std::move(inW), *command.input);
  } else {
    inW.reset();
  }
  {
    std::jthread errReader =
        drainTo(errR.get(), [&err](std::string_view c) { appendOutput(err, c); });
    std::array<char, 65536> buf;
    DWORD n = 0;
    while (::ReadFile(outR.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) &&
           n > 0) {
      onOut(std::string_view(buf.data(), n));
    }
  }
  if (writer.joinable()) writer.join();
  waitEnd(s, slot, jobGroups, pauseTicket, end);
  return end;
}

PairEnd runChildPair(std::stop_token token, const ChildSpec& first, const ChildSpec& second,
                     const OutputSink& onOut, const ErrorSink& onErr, std::string& firstErr,
                     std::string& secondErr, ProcessGroups* groups, PauseControl* pause) {
  PairEnd end;
  ProcessGroups ownGroups;
  ProcessGroups& jobGroups = groups ? *groups : ownGroups;
  if (token.stop_requested()) {
    end.first.error = end.second.error = "已取消";
    return end;
  }
  Handle linkR, linkW, outR, outW, err0R, err0W, err1R, err1W, inR, inW;
  if (!makePipe(linkR, linkW, false) || !makePipe(outR, outW, false) ||
      !makePipe(err0R, err0W, false) || !makePipe(err1R, err1W, false) ||
      !makePipe(inR, inW, true)) {
    end.first.error = "CreatePipe: " + win::errorText(::GetLastError());
    return end;
  }
  // The link's read end goes to the second child only.
  ::SetHandleInformation(linkR.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  Started s0;
  if (std::string e = startInJob(first, inR.get(), linkW.get(), err0W.get(), s0); !e.empty()) {
    end.first.error = "无法启动引擎 " + first.program + ": " + e;
    return end;
  }
  end.first.started = true;
  linkW.reset();
  err0W.reset();
  inR.reset();
  const size_t slot0 = jobGroups.add(reinterpret_cast<intptr_t>(s0.job.get()));
  std::stop_callback onStop(token, [&jobGroups] { jobGroups.killAll(); });
  PauseTicket ticket0(pause, [&jobGroups, slot0](bool stop) {
    jobGroups.signalOne(slot0, stop ? kSuspend : kResume);
  });

  Started s1;
  std::optional<size_t> slot1;
  std::optional<PauseTicket> ticket1;
  if (std::string e = startInJob(second, linkR.get(), outW.get(), err1W.get(), s1); !e.empty()) {
    end.second.error = "无法启动引擎 " + second.program + ": " + e;
    // Nothing reads the first one's output: it goes.
    killGroup(reinterpret_cast<intptr_t>(s0.job.get()));
  } else {
    end.second.started = true;
    slot1 = jobGroups.add(reinterpret_cast<intptr_t>(s1.job.get()));
    ticket1.emplace(pause, [&jobGroups, sl = *slot1](bool stop) {
      jobGroups.signalOne(sl, stop ? kSuspend : kResume);
    });
  }
  linkR.reset();
  outW.reset();
  err1W.reset();

  std::jthread writer;
  if (first.input && !first.input->empty()) {
    writer = feed(std::move(inW), *first.input);
  } else {
    inW.reset();
  }
  {
    std::mutex errMu;  // onErr is called from both readers
    auto errSink = [&](size_t which) {
      return [&, which](std::string_view c) {
        std::scoped_lock lock(errMu);
        appendOutput(which == 0 ? firstErr : secondErr, c);
        if (onErr) onErr(which, c);
      };
    };
    std::jthread r0 = drainTo(err0R.get(), errSink(0));
    std::jthread r1 = drainTo(err1R.get(), errSink(1));
    std::array<char, 65536> buf;
    DWORD n = 0;
    while (::ReadFile(outR.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) &&
           n > 0) {
      onOut(std::string_view(buf.data(), n));
    }
  }
  if (writer.joinable()) writer.join();
  waitEnd(s0, slot0, jobGroups, ticket0, end.first);
  if (slot1) waitEnd(s1, *slot1, jobGroups, *ticket1, end.second);
  return end;
}

}  // namespace tdr
