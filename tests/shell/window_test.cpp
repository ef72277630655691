// The desktop window under a virtual X server: it appears with its title once the page has
// loaded, the start-up hook runs, the page's calls and events travel both ways, two instances
// run side by side, closing it while a task runs asks first, and without a display it fails
// with the failure line.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "child_process.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {
// x11_close.cpp: sends the window manager's close request (WM_DELETE_WINDOW) to a window.
bool sendWindowClose(const std::string& display, unsigned long window);
// x11_drop.cpp: drops a URI list on a window as a file manager does; empty text when the
// window took it, otherwise what went wrong.
std::string dropUris(const std::string& display, unsigned long window, const std::string& uriList);
}  // namespace tdr::test

namespace tdr {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

const std::string kProgram = TDR_BINARY_DIR "/tests/shell/tdr-window-testpage";
const std::string kProduct = TDR_BINARY_DIR "/tandro-zip";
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

// ---- files handed to the window ---------------------------------------------------------

class WindowFilesTest : public WindowTest {
 protected:
  // The visible window of a process, once it has one.
  std::optional<unsigned long> windowOf(ChildProcess& program, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until && program.alive()) {
      ChildProcess search(
          {"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(program.pid())},
          {{"DISPLAY", display}});
      auto id = search.readOutLine(10s);
      search.waitExit(10s);
      if (id && !id->empty()) return std::stoul(*id);
      std::this_thread::sleep_for(300ms);
    }
    return std::nullopt;
  }
  std::string titleOf(unsigned long window) {
    ChildProcess name({"/usr/bin/xdotool", "getwindowname", std::to_string(window)},
                      {{"DISPLAY", display}});
    auto line = name.readOutLine(10s);
    name.waitExit(10s);
    return line.value_or("");
  }
  // Waits for the window's title to become want; the last title seen otherwise.
  std::string waitForTitle(unsigned long window, const std::string& want,
                           std::chrono::seconds timeout) {
    std::string seen;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      seen = titleOf(window);
      if (seen == want) break;
      std::this_thread::sleep_for(300ms);
    }
    return seen;
  }
  // Saves the window as build/screenshots/<name>.png, for a person to look at. The web view
  // may still show a blank page for a moment after the page's state changed: a blank (and so
  // tiny) picture is taken again.
  void screenshot(unsigned long window, const std::string& name) {
    std::filesystem::create_directories(TDR_BINARY_DIR "/screenshots");
    const std::string file = TDR_BINARY_DIR "/screenshots/" + name + ".png";
    auto until = std::chrono::steady_clock::now() + 30s;
    std::error_code ec;
    do {
      std::this_thread::sleep_for(1s);
      ChildProcess shot({"/usr/bin/import", "-window", std::to_string(window), file},
                        {{"DISPLAY", display}});
      EXPECT_EQ(shot.waitExit(60s), std::optional<int>(0));
    } while (std::filesystem::file_size(file, ec) < 10000 &&
             std::chrono::steady_clock::now() < until);
    EXPECT_GT(std::filesystem::file_size(file, ec), 10000u) << file;
  }
  // Drops the URIs until the title becomes want (the page listens only once it has started).
  std::string dropUntilTitle(unsigned long window, const std::vector<std::string>& uris,
                             const std::string& want) {
    std::string list;
    for (const auto& u : uris) list += u + "\r\n";
    std::string seen;
    auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      std::string failed = test::dropUris(display, window, list);
      EXPECT_EQ(failed, "");
      seen = waitForTitle(window, want, 5s);
      if (seen == want || !failed.empty()) break;
    }
    return seen;
  }
  bool recentHolds(const std::filesystem::path& home, const std::string& archive,
                   std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto v = parseJson(readFile(home / ".tandro-zip" / "recent-archives.json"));
      if (v && v->is_object() && (*v)["archives"].is_array()) {
        for (const auto& a : (*v)["archives"]) {
          if (a.is_object() && a.value("path", "") == archive) return true;
        }
      }
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }
  // An archive made with the real archiver: a folder "资料" with two files.
  std::string makeArchive(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir / "资料");
    std::ofstream(dir / "资料" / "说明.txt") << "解压测试\n";
    std::ofstream(dir / "资料" / "data.bin") << std::string(40000, 'x');
    const std::string archive = (dir / name).string();
    ChildProcess zz({"/usr/bin/7zz", "a", "-bd", archive, (dir / "资料").string()});
    EXPECT_EQ(zz.waitExit(60s), std::optional<int>(0));
    return archive;
  }
};

TEST_F(WindowFilesTest, AnArchiveOnTheCommandLineOpensInExtractUnderItsName) {
  test::TempDir home;
  const std::string archive = makeArchive(home.path(), "样例 sample.7z");
  ChildProcess window({kProduct, archive}, env(home.str()));
  auto id = windowOf(window, 90s);
  ASSERT_TRUE(id) << "no window";
  EXPECT_EQ(waitForTitle(*id, "样例 sample.7z - Tandro解压缩", 60s),
            "样例 sample.7z - Tandro解压缩");
  // The page read the listing: a successful listing is what puts the archive on the recent list.
  EXPECT_TRUE(recentHolds(home.path(), archive, 60s));
  screenshot(*id, "window-launch-archive");
}

// 解压到“名称/” from the file manager: a small window shows the task, and closes itself (the
// program ends well) once the archive is in its folder.
TEST_F(WindowFilesTest, AnExtractActionRunsInASmallWindowThatClosesItselfWhenDone) {
  test::TempDir home;
  const std::string archive = makeArchive(home.path(), "样例.7z");
  std::filesystem::remove_all(home / "资料");
  std::ofstream(home / "loose.txt") << "beside";
  ChildProcess zz({"/usr/bin/7zz", "a", "-bd", archive, (home / "loose.txt").string()});
  ASSERT_EQ(zz.waitExit(60s), std::optional<int>(0));
  ChildProcess window({kProduct, "--extract-to-folder", archive}, env(home.str()));
  EXPECT_EQ(window.waitExit(120s), std::optional<int>(0));
  // Two top items: a folder named after the archive holds them.
  EXPECT_EQ(readFile(home / "样例" / "资料" / "说明.txt"), "解压测试\n");
  EXPECT_EQ(readFile(home / "样例" / "loose.txt"), "beside");
}

// A listing's answer flows to the page through the window's own scheme: pieces arrive before
// the end, then the whole answer, as over the web shell.
TEST_F(WindowFilesTest, AListingFlowsToThePageInPieces) {
  test::TempDir home;
  const std::string archive = makeArchive(home.path(), "stream.7z");
  ChildProcess window({kProgram, archive}, env(home.str()));
  auto id = windowOf(window, 90s);
  ASSERT_TRUE(id) << "no window";
  EXPECT_EQ(waitForTitle(*id, "streamed:pieces:0", 60s), "streamed:pieces:0");
}

TEST_F(WindowFilesTest, AFolderOnTheCommandLineGoesToCompressWhereDropsAreAdded) {
  test::TempDir home;
  std::filesystem::create_directories(home / "照片");
  const std::string archive = makeArchive(home.path(), "dropped.7z");
  ChildProcess window({kProduct, (home / "照片").string()}, env(home.str()));
  auto id = windowOf(window, 90s);
  ASSERT_TRUE(id) << "no window";
  EXPECT_EQ(waitForTitle(*id, kTitle, 30s), kTitle);
  // Dropped on Compress an archive becomes one more source (on Home it would open in Extract,
  // retitle the window and be listed, which puts it on the recent list).
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(test::dropUris(display, *id, "file://" + archive + "\r\n"), "");
  EXPECT_FALSE(recentHolds(home.path(), archive, 5s));
  EXPECT_EQ(titleOf(*id), kTitle);
  screenshot(*id, "window-launch-folder");
}

TEST_F(WindowFilesTest, ADroppedArchiveOpensInExtract) {
  test::TempDir home;
  const std::string archive = makeArchive(home.path(), "拖入.7z");
  ChildProcess window({kProduct}, env(home.str()));
  auto id = windowOf(window, 90s);
  ASSERT_TRUE(id) << "no window";
  EXPECT_EQ(dropUntilTitle(*id, {"file://" + archive}, "拖入.7z - Tandro解压缩"),
            "拖入.7z - Tandro解压缩");
  EXPECT_TRUE(recentHolds(home.path(), archive, 60s));
  screenshot(*id, "window-drop-archive");
}

// The tests' page shows what reached it in the title: the shell's half, exactly.
TEST_F(WindowFilesTest, LaunchFilesAndDropsReachThePage) {
  test::TempDir home;
  std::filesystem::create_directories(home / "a folder");
  std::ofstream(home / "报告 #1.txt") << "x";
  const std::string missing = (home / "gone.txt").string();
  ChildProcess window({kProgram, "--compress", "--", (home / "a folder").string(), missing},
                      env(home.str()));
  auto id = windowOf(window, 90s);
  ASSERT_TRUE(id) << "no window";
  const std::string launched = "launch:compress:" + (home / "a folder").string() + ":" + missing;
  EXPECT_EQ(waitForTitle(*id, launched, 60s), launched);

  const std::string dropped = "dropped:" + (home / "报告 #1.txt").string() + "|" +
                              (home / "a folder").string() + ":https://example.com/x.zip";
  // Percent-encoded as file managers send them.
  std::string encoded = "file://" + home.str() + "/%E6%8A%A5%E5%91%8A%20%231.txt";
  EXPECT_EQ(dropUntilTitle(
                *id, {encoded, "file://" + home.str() + "/a%20folder", "https://example.com/x.zip"},
                dropped),
            dropped);
}

// Both programs refuse an unknown option before starting anything.
TEST(ProgramCommandLine, UnknownOptionsEndWithStatus2AndAMessage) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{kProduct, "--bogus", "/a.7z"},
       "tandro-zip: 未知选项: --bogus\nusage: tandro-zip [--compress | --extract-here | "
       "--extract-to-folder | --compress-to 7z|zip] [--] [FILE...]\n"},
      {{TDR_BINARY_DIR "/tandro-zip-web", "--port", "0", "-x"},
       "tandro-zip-web: 未知选项: -x\nusage: tandro-zip-web [--port N] [--dialog-answers FILE] "
       "[--compress | --extract-here | --extract-to-folder | --compress-to 7z|zip] [--] "
       "[FILE...]\n"},
      {{TDR_BINARY_DIR "/tandro-zip-web", "--port"},
       "tandro-zip-web: 选项 --port 缺少参数\nusage: tandro-zip-web [--port N] "
       "[--dialog-answers FILE] [--compress | --extract-here | --extract-to-folder | --compress-to "
       "7z|zip] [--] [FILE...]\n"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    ChildProcess program(c.argv, {{"HOME", home.str()}, {"DISPLAY", std::nullopt}});
    EXPECT_EQ(program.waitExit(30s), std::optional<int>(2)) << c.argv[1];
    EXPECT_EQ(program.readAllErr(5s), c.message);
    EXPECT_EQ(program.outSoFar(), "");
  }
}

// Processes running the archiver from engineDir (zombies, which are gone but not yet reaped by
// whoever adopted them, have no command line and don't count).
std::vector<pid_t> enginesRunningFrom(const std::string& engineDir) {
  std::vector<pid_t> found;
  for (const std::string& pid : test::procIds()) {
    const std::string cmdline = test::procFile(pid, "cmdline");
    if (cmdline.rfind(engineDir + "/", 0) == 0) found.push_back(std::stoi(pid));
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
  // The task's archivers are all still there (sorted lists: every one of `engines` is running).
  auto stillRunning = [&] {
    const auto now = enginesRunningFrom(engineDir);
    return std::includes(now.begin(), now.end(), engines.begin(), engines.end());
  };
  EXPECT_TRUE(stillRunning()) << "the task's archiver was disturbed";

  // Asked again on the next close; closing the question itself also keeps the window.
  closeMainWindow();
  ASSERT_TRUE(waitUntil([&] { return dialogShown(); }, 30s));
  typeIntoDialog({"Escape"});
  ASSERT_TRUE(waitUntil([&] { return !dialogShown(); }, 20s));
  EXPECT_TRUE(window->alive());
  EXPECT_TRUE(stillRunning());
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
