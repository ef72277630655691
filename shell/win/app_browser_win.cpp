#include <windows.h>

#include <cstdlib>
#include <utility>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "engine/run/command_line.h"
#include "shell/win/app_browser.h"

namespace tdr::win {
namespace {

bool isFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(longPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value of an App Paths key: the program's full path, perhaps quoted, perhaps with
// environment references.
std::wstring appPath(HKEY root, const wchar_t* exe) {
  const std::wstring key =
      std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  wchar_t buf[4096];
  DWORD size = sizeof buf;
  // RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value, expanded.
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::wstring value(buf);
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::string envUtf8(const wchar_t* name) {
  wchar_t buf[4096];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return {};
  return narrow(std::wstring_view(buf, n));
}

}  // namespace

std::string findAppBrowser(const std::vector<std::string>& installRoots) {
  static constexpr const wchar_t* kExes[] = {L"msedge.exe", L"chrome.exe"};
  for (const wchar_t* exe : kExes) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      const std::wstring path = appPath(root, exe);
      if (!path.empty() && isFile(path)) return narrow(path);
    }
  }
  static constexpr const char* kFolders[] = {"Microsoft\\Edge\\Application\\msedge.exe",
                                             "Google\\Chrome\\Application\\chrome.exe"};
  for (const char* rel : kFolders) {
    for (const auto& root : installRoots) {
      if (root.empty()) continue;
      const std::string path = root + "\\" + rel;
      if (isFile(widen(path))) return path;
    }
  }
  return {};
}

std::string findAppBrowser() {
  return findAppBrowser(
      {envUtf8(L"ProgramFiles(x86)"), envUtf8(L"ProgramFiles"), envUtf8(L"LOCALAPPDATA")});
}

std::expected<ProfileClaim, std::string> ProfileClaim::claim(const std::string& base) {
  for (int i = 0; i < 64; ++i) {
    const std::string folder = base + "\\profile-" + std::to_string(i);
    std::error_code ec;
    std::filesystem::create_directories(pathFromUtf8(folder), ec);
    if (ec) return std::unexpected("无法创建浏览器配置文件夹 " + folder + ": " + ec.message());
    // No sharing: a second claim of the same folder fails while this handle is open, and the
    // marker goes with the handle, however this process ends.
    HANDLE marker =
        ::CreateFileW(longPath(folder + "\\in-use").c_str(), GENERIC_WRITE, 0, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (marker != INVALID_HANDLE_VALUE) return ProfileClaim(folder, marker);
    const DWORD err = ::GetLastError();
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) {
      return std::unexpected("无法使用浏览器配置文件夹 " + folder + ": " + errorText(err));
    }
  }
  return std::unexpected("浏览器配置文件夹都在使用中: " + base);
}

ProfileClaim::ProfileClaim(ProfileClaim&& other) noexcept
    : folder_(std::move(other.folder_)), marker_(std::exchange(other.marker_, nullptr)) {}

ProfileClaim::~ProfileClaim() {
  if (marker_) ::CloseHandle(marker_);
}

std::vector<std::string> appWindowArgs(const std::string& browser, const std::string& url,
                                       const std::string& profile, int width, int height) {
  return {browser,
          "--app=" + url,
          "--user-data-dir=" + profile,
          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
          "--no-first-run",
          "--no-default-browser-check"};
}

std::expected<void, std::string> runAppWindow(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no browser given"));
  struct Closer {
    HANDLE h;
    ~Closer() {
      if (h) ::CloseHandle(h);
    }
  };
  Closer job{::CreateJobObjectW(nullptr, nullptr)};
  if (!job.h) return std::unexpected("CreateJobObject: " + errorText(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  Closer port{::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  if (!port.h) return std::unexpected("CreateIoCompletionPort: " + errorText(::GetLastError()));
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT assoc{};
  assoc.CompletionKey = job.h;
  assoc.CompletionPort = port.h;
  if (!::SetInformationJobObject(job.h, JobObjectAssociateCompletionPortInformation, &assoc,
                                 sizeof assoc)) {
    return std::unexpected("SetInformationJobObject: " + errorText(::GetLastError()));
  }

  // Our own connection to the desktop comes first: Wine starts its desktop process for the first
  // program that needs one, and that must not be the browser, or the job would hold that process
  // for as long as the session lasts. (Windows has it running already.)
  ::GetDesktopWindow();
  std::wstring line =
      widen(windowsCommandLine(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end())));
  const std::wstring program = widen(argv[0]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes the count.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si,
                        &pi)) {
    return std::unexpected("无法启动浏览器 " + argv[0] + ": " + errorText(::GetLastError()));
  }
  Closer process{pi.hProcess};
  Closer thread{pi.hThread};
  if (!::AssignProcessToJobObject(job.h, pi.hProcess)) {
    const DWORD err = ::GetLastError();
    ::TerminateProcess(pi.hProcess, 1);
    return std::unexpected("AssignProcessToJobObject: " + errorText(err));
  }
  ::ResumeThread(pi.hThread);

  // The job's port says when its last process has ended; its count is also read at every
  // quarter second, since a message can be missed (Wine doesn't always send it).
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (::GetQueuedCompletionStatus(port.h, &message, &key, &detail, 250) &&
        reinterpret_cast<HANDLE>(key) == job.h && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      return {};
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION count{};
    if (::QueryInformationJobObject(job.h, JobObjectBasicAccountingInformation, &count,
                                    sizeof count, nullptr) &&
        count.ActiveProcesses == 0) {
      return {};
    }
  }
}

}  // namespace tdr::win
