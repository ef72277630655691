// The Windows window's browser: found through App Paths and the usual folders, started on a
// profile no other window holds, and waited for until its last process has ended (the stand-in
// exits at once and leaves a helper behind, as Edge does).
#include "shell/win/app_browser.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/utf8_path.h"

namespace fs = std::filesystem;
using namespace tdr;
using namespace tdr::win;

namespace {

const wchar_t* kEdgeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / fs::path(u8"tdr 浏览器 测试") /
          std::to_wstring(::GetCurrentProcessId());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path touch(const fs::path& rel) const {
    const fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
};

void setEdgeAppPath(const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kEdgeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(AppBrowser, FoundThroughAppPathsFirstThenTheUsualFolders) {
  Scratch s;
  const fs::path registered = s.touch(u8"注册/msedge.exe");
  const fs::path chrome = s.touch(u8"用户 程序/Google/Chrome/Application/chrome.exe");
  const std::string roots = utf8Of(s.dir / u8"用户 程序");

  // App Paths wins over a folder, quoted or not.
  setEdgeAppPath(L"\"" + registered.wstring() + L"\"");
  EXPECT_EQ(pathFromUtf8(findAppBrowser({roots})), registered);
  // A registration whose file is gone is passed over.
  setEdgeAppPath((s.dir / "gone/msedge.exe").wstring());
  EXPECT_EQ(pathFromUtf8(findAppBrowser({"", roots})), chrome);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kEdgeKey);
  EXPECT_EQ(pathFromUtf8(findAppBrowser({roots})), chrome);
  // Edge's folder comes before Chrome's.
  const fs::path edge = s.touch(u8"用户 程序/Microsoft/Edge/Application/msedge.exe");
  EXPECT_EQ(pathFromUtf8(findAppBrowser({roots})), edge);
  EXPECT_EQ(findAppBrowser({utf8Of(s.dir / "nothing")}), "");
}

TEST(AppBrowser, EachWindowClaimsAProfileOfItsOwn) {
  Scratch s;
  const std::string base = utf8Of(s.dir / u8"配置");
  auto first = ProfileClaim::claim(base);
  ASSERT_TRUE(first) << first.error();
  auto second = ProfileClaim::claim(base);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(pathFromUtf8(first->folder()).filename(), "profile-0");
  EXPECT_EQ(pathFromUtf8(second->folder()).filename(), "profile-1");
  EXPECT_TRUE(fs::is_directory(pathFromUtf8(first->folder())));
  { auto gone = std::move(*first); }
  // The first window has gone: its profile is free again.
  auto third = ProfileClaim::claim(base);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(pathFromUtf8(third->folder()).filename(), "profile-0");
}

TEST(AppBrowser, AProfileFolderThatCantBeMadeIsReported) {
  Scratch s;
  // A file stands where the folder of profiles would be.
  const fs::path blocked = s.touch(u8"配置");
  auto r = ProfileClaim::claim(utf8Of(blocked));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("无法创建浏览器配置文件夹"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find(utf8Of(blocked)), std::string::npos) << r.error();
}

TEST(AppBrowser, RunWaitsForEveryProcessOfTheBrowser) {
  Scratch s;
  const fs::path log = s.dir / "args.txt";
  ::SetEnvironmentVariableW(L"TDR_FAKE_BROWSER_LOG", log.wstring().c_str());
  ::SetEnvironmentVariableW(L"TDR_FAKE_BROWSER_LINGER", L"1500");
  const std::string browser =
      utf8Of(fs::absolute(fs::path(TDR_BINARY_DIR) / "tests/win/fake_browser.exe"));
  const std::string url = "http://127.0.0.1:5/?token=a b\"c\\";
  const std::string profile = utf8Of(s.dir / u8"配置 文件\\");

  auto r = runAppWindow(appWindowArgs(browser, url, profile, 1100, 760));
  ASSERT_TRUE(r) << r.error();
  // The process started exited at once; the call returned only after its helper had ended.
  EXPECT_EQ(readAll(fs::path(log) += ".done"), "done");
  EXPECT_EQ(readAll(log), "--app=" + url + "\n--user-data-dir=" + profile +
                              "\n--window-size=1100,760\n--no-first-run\n"
                              "--no-default-browser-check\n");
}

TEST(AppBrowser, AMissingBrowserIsReported) {
  Scratch s;
  auto r = runAppWindow({utf8Of(s.dir / "absent.exe"), "--app=x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("无法启动浏览器"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("absent.exe"), std::string::npos);
}
