// The run directory on Windows: ".tandro-zip" in the user's profile folder, Chinese names and
// all, and settings.json kept there.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <optional>

#include "app/app.h"
#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Sets USERPROFILE (through the wide environment: the narrow one is in the ANSI code page)
// for one test, and puts the old value back.
class ProfileGuard {
 public:
  explicit ProfileGuard(const std::optional<std::string>& value) {
    if (const wchar_t* old = _wgetenv(L"USERPROFILE")) old_ = old;
    set(value ? std::optional<std::wstring>(win::widen(*value)) : std::nullopt);
  }
  ~ProfileGuard() { set(old_); }
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;

 private:
  static void set(const std::optional<std::wstring>& v) {
    // An empty value removes the variable.
    _wputenv_s(L"USERPROFILE", v ? v->c_str() : L"");
  }
  std::optional<std::wstring> old_;
};

TEST(RunDirWin, UnderTheProfileFolder) {
  struct Case {
    const char* profile;
    const char* want;
  };
  const Case cases[] = {
      {"C:\\Users\\someone", "C:\\Users\\someone\\.tandro-zip"},
      {"C:\\Users\\someone\\", "C:\\Users\\someone\\.tandro-zip"},
      {"D:\\用户\\张三", "D:\\用户\\张三\\.tandro-zip"},
  };
  for (const auto& c : cases) {
    ProfileGuard profile(c.profile);
    EXPECT_EQ(defaultRunDir(), c.want) << c.profile;
  }
  // Without the variable the system's profile folder of this user is used: still absolute.
  ProfileGuard none(std::nullopt);
  const std::string dir = defaultRunDir();
  EXPECT_TRUE(pathFromUtf8(dir).is_absolute()) << dir;
  EXPECT_TRUE(dir.ends_with("\\.tandro-zip")) << dir;
}

TEST(RunDirWin, SettingsAreSavedAndReadBackUnderAChineseProfile) {
  test::TempDir tmp;
  const fs::path profile = tmp.path() / fs::path(u8"用户 张三");
  fs::create_directories(profile);
  ProfileGuard guard(utf8Of(profile));
  {
    auto app = App::NewApp();
    EXPECT_EQ(app->runDir(), utf8Of(profile / ".tandro-zip"));
    EXPECT_EQ(app->cfgPath(), utf8Of(profile / ".tandro-zip" / "settings.json"));
    EXPECT_FALSE(fs::exists(profile / ".tandro-zip")) << "nothing written before a change";
    ojson r = app->TdrSetConfig(json::parse(R"({"engine_dir": "D:\\工具\\7-Zip"})"));
    EXPECT_EQ(r["config"]["engine_dir"], "D:\\工具\\7-Zip");
  }
  EXPECT_TRUE(fs::is_regular_file(profile / ".tandro-zip" / "settings.json"));
  auto again = App::NewApp();
  EXPECT_EQ(again->config().EngineDir, "D:\\工具\\7-Zip");
}

}  // namespace
}  // namespace tdr
