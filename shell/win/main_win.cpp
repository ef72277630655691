// tandro-zip.exe: the window on Windows. The application serves its page on the loopback web
// shell, and an installed Chromium-family browser (Edge, else Chrome) shows it as an app window
// of its own. The program ends when that browser's last process has gone and no task runs.
//   tandro-zip [--compress] [--] [FILE...]
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/launch.h"
#include "base/program_args.h"
#include "base/spawn.h"
#include "base/wide_win.h"
#include "shell/shell.h"
#include "shell/web/web_platform.h"
#include "shell/web/web_shell.h"
#include "shell/win/app_browser.h"
#include "shell/win/gather.h"

namespace {

constexpr const wchar_t* kTitle = L"Tandro解压缩";

void say(const std::string& text, UINT icon) {
  ::MessageBoxW(nullptr, tdr::win::widen(text).c_str(), kTitle, MB_OK | icon);
}

[[noreturn]] void fail(const std::string& error) {
  // The same failure line as the other programs (a console started it: it sees it there), and
  // a message box for whoever double-clicked.
  const std::string line = tdr::startupFailureLine(error);
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    DWORD written = 0;
    const std::string out = line + "\r\n";
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), out.data(), static_cast<DWORD>(out.size()),
                &written, nullptr);
  }
  say(line, MB_ICONERROR);
  ::ExitProcess(1);
}

std::string localAppData() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return tdr::win::narrow(std::wstring_view(buf, n));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args = tdr::programArguments(0, nullptr);
  if (!args.empty()) args.erase(args.begin());
  auto cl = tdr::parseCommandLine(args);
  if (!cl || cl->help) {
    const std::string usage = tdr::usageText("tandro-zip");
    say(cl ? usage : "tandro-zip: " + cl.error() + "\n" + usage,
        cl ? MB_ICONINFORMATION : MB_ICONERROR);
    return cl ? 0 : 2;
  }

  // Explorer's verbs start the program once per selected file: the first start gathers the
  // files of the others (which then end) and acts on all of them.
  auto gathered = tdr::win::gatherLaunch(std::move(cl->launch), std::chrono::milliseconds(800),
                                         std::chrono::seconds(5));
  if (gathered.handedOver) return 0;
  cl->launch = std::move(gathered.files);

  // Held while the program runs, so that the installer and the uninstaller can tell (Windows also
  // locks a running program's file, Wine doesn't). Released by the system when the process ends.
  ::CreateMutexW(nullptr, FALSE, L"Local\\TandroZip.Running");

  std::unique_ptr<tdr::App> app = tdr::App::NewApp();
  app->setLaunchFiles(std::move(cl->launch));
  tdr::BoundObject bound = tdr::bindApp(*app);
  const auto startup = bound.startup;
  const auto runningTasks = bound.runningTasks;
  tdr::WebShellOptions options;
  options.dialogs = tdr::systemDialogs();
  auto shell =
      std::make_unique<tdr::WebShell>(tdr::embeddedPage(), std::move(bound), std::move(options));
  if (auto port = shell->bind(); !port) fail(port.error());
  std::thread server([&] { shell->serve(); });
  if (startup) std::thread([startup, h = shell->handle()] { startup(h); }).detach();

  const std::string url = shell->address();
  const std::string browser = tdr::win::findAppBrowser();
  if (browser.empty()) {
    // No app window to watch: the page opens in the default browser, and this box is what
    // ends the program.
    if (auto r = tdr::startDetached(tdr::openerCommand(url)); !r) fail(r.error());
    say("未找到 Microsoft Edge 或 Google Chrome，页面已在默认浏览器中打开。\n"
        "关闭此对话框即退出 Tandro解压缩（正在运行的任务会先完成）。",
        MB_ICONINFORMATION);
  } else {
    auto profile = tdr::win::ProfileClaim::claim(localAppData() + "\\Tandro解压缩\\browser");
    if (!profile) fail(profile.error());
    const tdr::WindowOptions look;
    auto ran = tdr::win::runAppWindow(
        tdr::win::appWindowArgs(browser, url, profile->folder(), look.width, look.height));
    if (!ran) fail(ran.error());
  }
  // The window has gone; a task still running is finished first.
  while (runningTasks && runningTasks() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // No task is left to cancel; what the page still reads (a listing, a hash) ends with the
  // program rather than on its own.
  (void)app->cancelTasksForQuit(tdr::App::kQuitDeadline);
  shell->stop();
  server.join();
  ::ExitProcess(0);
}
