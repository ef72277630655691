// The desktop window under a virtual X server: it appears with its title once the page has
// loaded, the start-up hook runs, the page's calls and events travel both ways, two instances
// run side by side, closing it while a task runs asks first, and without a display it fails
// with the failure line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "child_process.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {
// x11_close.cpp: sends the window manager's close request (WM_DELETE_WINDOW) to a window.
bool sendWindowClose(const std::string& display, unsigned long window);
}  // namespace tdr::test

namespace tdr {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string kProgram = TDR_BINARY_DIR "/tests/shell/tdr-window-testpage";
const std::string kTitle = "Tandro解压缩";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // -displayfd picks a free display number and writes it to standard output when ready.
    xvfb = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
    auto number = xvfb->readOutLine(30s);
    ASSERT_TRUE(number) << "Xvfb did not start";
    display = ":" + *number;
  }
  void TearDown() override { xvfb.reset(); }

  std::map<std::string, std::optional<std::string>> env(const std::string& home) const {
    return {{"DISPLAY", display},
            {"HOME", home},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"NO_AT_BRIDGE", "1"},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt}};
  }

  // Visible windows titled exactly kTitle.
  int visibleWindows() const {
    ChildProcess search(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + kTitle + "$"},
        {{"DISPLAY", display}});
    int count = 0;
    while (search.readOutLine(10s)) ++count;
    search.waitExit(10s);
    return count;
  }
  bool waitForWindows(int count, std::chrono::seconds timeout) const {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (visibleWindows() >= count) return true;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }

  std::unique_ptr<ChildProcess> xvfb;
  std::string display;
};

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until the run directory's settings.json holds the theme that the test page sets.
bool waitForPageCall(const std::filesystem::path& settings, std::chrono::seconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    auto v = parseJson(readFile(settings));
    if (v && v->is_object() && v->value("theme", "") == "dark") return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST_F(WindowTest, WindowAppearsTheHookRunsAndThePageCallsAnswer) {
  test::TempDir home;
  const auto settings = home / ".tandro-zip" / "settings.json";
  ChildProcess window({kProgram}, env(home.str()));
  ASSERT_TRUE(waitForWindows(1, 90s)) << "no visible window titled " << kTitle;
  // The page calls TdrSetConfig only after an event reached it, and events reach the page only
  // once the start-up hook stored the shell's handle: settings.json proves call, hook and event.
  EXPECT_TRUE(waitForPageCall(settings, 60s)) << readFile(settings);
  EXPECT_TRUE(window.alive());
  window.signal(SIGTERM);
  window.waitExit(10s);
}

TEST_F(WindowTest, TwoInstancesRunSideBySide) {
  test::TempDir home;
  ChildProcess first({kProgram}, env(home.str()));
  ChildProcess second({kProgram}, env(home.str()));
  ASSERT_TRUE(waitForWindows(2, 120s)) << "expected two windows, saw " << visibleWindows();
  EXPECT_TRUE(first.alive());
  EXPECT_TRUE(second.alive());
}

TEST_F(WindowTest, ClosingTheWindowEndsTheProcess) {
  test::TempDir home;
  ChildProcess window({kProgram}, env(home.str()));
  ASSERT_TRUE(waitForWindows(1, 90s));
  ASSERT_TRUE(waitForPageCall(home / ".tandro-zip" / "settings.json", 60s));
  // What a window manager sends when the user closes the window.
  ChildProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + kTitle + "$"},
                      {{"DISPLAY", display}});
  auto id = search.readOutLine(10s);
  ASSERT_TRUE(id);
  ASSERT_TRUE(test::sendWindowClose(display, std::stoul(*id)));
  // No task runs: nothing is asked, the process ends.
  EXPECT_EQ(window.waitExit(20s), std::optional<int>(0));
}

// Processes running the archiver from engineDir (zombies, which are gone but not yet reaped by
// whoever adopted them, have no command line and don't count).
std::vector<pid_t> enginesRunningFrom(const std::string& engineDir) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string cmdline = readFile(e.path() / "cmdline");
    if (cmdline.rfind(engineDir + "/", 0) == 0) found.push_back(std::stoi(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

class QuitTest : public WindowTest {
 protected:
  // The window with a task running the fake engine (started by the page once it is ready).
  void startWithEngineTask() {
    engineDir = (home / "engine").string();
    std::filesystem::create_directories(engineDir);
    std::filesystem::create_symlink(TDR_FAKE_ENGINE, engineDir + "/7zz");
    std::filesystem::create_directories(home / ".tandro-zip");
    std::ofstream(home / ".tandro-zip" / "settings.json")
        << R"({"engine_dir": ")" << engineDir << R"("})";
    auto vars = env(home.str());
    vars["TDR_TEST_LONG_TASK"] = "engine";
    window = std::make_unique<ChildProcess>(std::vector<std::string>{kProgram}, vars);
    ASSERT_TRUE(waitForWindows(1, 90s));
    ASSERT_TRUE(waitForPageCall(home / ".tandro-zip" / "settings.json", 60s));
    ASSERT_TRUE(waitUntil([&] { return !enginesRunningFrom(engineDir).empty(); }, 30s))
        << "the page's task never started the engine";
  }

  template <typename F>
  static bool waitUntil(F&& done, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }

  std::optional<unsigned long> windowId(const std::string& title) const {
    ChildProcess search(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
        {{"DISPLAY", display}});
    auto id = search.readOutLine(10s);
    search.waitExit(10s);
    if (!id) return std::nullopt;
    return std::stoul(*id);
  }
  bool dialogShown() const { return windowId(kDialogTitle).has_value(); }

  // Keys typed into the question: the keyboard focus is put on it first (no window manager
  // does that under Xvfb).
  void typeIntoDialog(const std::vector<std::string>& keys) {
    auto id = windowId(kDialogTitle);
    ASSERT_TRUE(id);
    std::vector<std::string> argv = {"/usr/bin/xdotool", "windowfocus", "--sync",
                                     std::to_string(*id)};
    for (const auto& k : keys) {
      argv.push_back("key");
      argv.push_back(k);
    }
    ChildProcess type(argv, {{"DISPLAY", display}});
    ASSERT_EQ(type.waitExit(20s), std::optional<int>(0)) << type.readAllErr(1s);
  }

  void closeMainWindow() {
    auto id = windowId(kTitle);
    ASSERT_TRUE(id);
    ASSERT_TRUE(test::sendWindowClose(display, *id));
  }

  void TearDown() override {
    // An archiver left running by a failed test lives in a process group of its own, which
    // ending the window doesn't reach.
    if (!engineDir.empty()) {
      for (pid_t pid : enginesRunningFrom(engineDir)) ::kill(pid, SIGKILL);
    }
    window.reset();
    WindowTest::TearDown();
  }

  static constexpr const char* kDialogTitle = "退出 Tandro解压缩";
  test::TempDir home;
  std::string engineDir;
  std::unique_ptr<ChildProcess> window;
};

TEST_F(QuitTest, ClosingWhileATaskRunsAsksAndContinueKeepsItRunning) {
  ASSERT_NO_FATAL_FAILURE(startWithEngineTask());
  const auto engines = enginesRunningFrom(engineDir);
  closeMainWindow();
  ASSERT_TRUE(waitUntil([&] { return dialogShown(); }, 30s)) << "no question was asked";
  EXPECT_TRUE(window->alive());
  // "继续" is the default answer: Enter gives it.
  typeIntoDialog({"Return"});
  ASSERT_TRUE(waitUntil([&] { return !dialogShown(); }, 20s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(window->alive());
  EXPECT_EQ(visibleWindows(), 1);
  EXPECT_EQ(enginesRunningFrom(engineDir), engines) << "the task's archiver was disturbed";

  // Asked again on the next close; closing the question itself also keeps the window.
  closeMainWindow();
  ASSERT_TRUE(waitUntil([&] { return dialogShown(); }, 30s));
  typeIntoDialog({"Escape"});
  ASSERT_TRUE(waitUntil([&] { return !dialogShown(); }, 20s));
  EXPECT_TRUE(window->alive());
  EXPECT_EQ(enginesRunningFrom(engineDir), engines);
}

TEST_F(QuitTest, QuittingCancelsTheTaskAndLeavesNoArchiverBehind) {
  ASSERT_NO_FATAL_FAILURE(startWithEngineTask());
  closeMainWindow();
  ASSERT_TRUE(waitUntil([&] { return dialogShown(); }, 30s)) << "no question was asked";
  // From "继续" back to "取消任务并退出", then take it.
  typeIntoDialog({"shift+Tab", "Return"});
  EXPECT_EQ(window->waitExit(20s), std::optional<int>(0));
  // The archiver and what it started were killed and reaped before the process ended.
  EXPECT_TRUE(waitUntil([&] { return enginesRunningFrom(engineDir).empty(); }, 5s))
      << enginesRunningFrom(engineDir).size() << " archiver processes outlived the window";
}

TEST(WindowWithoutDisplay, PrintsTheFailureLineAndExits1) {
  test::TempDir home;
  ChildProcess window(
      {kProgram},
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"HOME", home.str()}});
  ASSERT_EQ(window.waitExit(30s), std::optional<int>(1));
  std::string err = window.readAllErr(5s);
  // 2026/01/31 08:05:09 [tdr-zip] 启动失败: <error>
  ASSERT_GE(err.size(), 20u) << err;
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(err[i]))) << err;
    } else {
      EXPECT_EQ(err[i], shape[i]) << err;
    }
  }
  const std::string rest = err.substr(shape.size());
  EXPECT_EQ(rest.rfind("[tdr-zip] 启动失败: ", 0), 0u) << err;
  EXPECT_GT(rest.size(), std::string("[tdr-zip] 启动失败: \n").size()) << "an error text follows";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace tdr
