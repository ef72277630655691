// Opening the login page with the desktop's opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs body with PATH set to dir only (no other threads run in this test program meanwhile).
template <class F>
void withPath(const fs::path& dir, F body) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", dir.c_str(), 1);
  body();
  ::setenv("PATH", saved.c_str(), 1);
}

TEST(OpenLogin, StartsTheOpenerWithTheAddressAsItsOnlyArgument) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path record = dir / "args.txt";
  fs::create_directory(bin);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > '" << record.string()
           << ".tmp' && /bin/mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);

  App app((dir / ".tandro-zip").string());
  app.updateConfig([](AppConfig& c) { c.APISSOBase = "https://sso.example.test/a b//"; });
  ojson r;
  // The script names /bin/sh and /bin/mv in full: PATH holds only the fake opener.
  withPath(bin, [&] { r = app.sso.TdrSsoOpenLogin(); });
  const std::string url =
      "https://sso.example.test/a b/login?client=tdr-zip&redirect=tandro%3A%2F%2Fsso%2Fcallback";
  EXPECT_EQ(toJsonText(r), R"({"code":0,"msg":"已在系统浏览器打开统一登录页","url":")" + url +
                               R"(","backendReady":false})");
  for (int i = 0; i < 500 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, url);
}

TEST(OpenLogin, AMissingOpenerIsReportedWithTheAddress) {
  TempDir empty;
  App app((empty / ".tandro-zip").string());
  ojson r;
  withPath(empty.path(), [&] { r = app.sso.TdrSsoOpenLogin(); });
  EXPECT_EQ(r["code"], -1);
  EXPECT_EQ(r["msg"].get<std::string>().rfind("唤起浏览器失败: ", 0), 0u) << r["msg"];
  EXPECT_EQ(r["url"], app.sso.TdrSsoLoginUrl()["url"]);
  EXPECT_FALSE(r.contains("backendReady"));
}

}  // namespace
}  // namespace tdr
