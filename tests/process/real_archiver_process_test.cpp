// The process runner with the real archiver: names outside any ANSI code page, a password on
// standard input, and a cancel that ends the archiver.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stop_token>
#include <string>

#include "base/files.h"
#include "base/utf8_path.h"
#include "engine/run/process.h"
#include "engine/run/run_texts.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

std::string archiver() {
  const fs::path bundled = fs::path(TDR_BINARY_DIR) / "engine" / engineFileName();
  if (fs::exists(bundled)) return utf8Of(bundled);
  for (const auto& dir : searchPathDirs()) {
    const fs::path p = pathFromUtf8(dir) / engineFileName();
    if (fs::exists(p)) return utf8Of(p);
  }
  return {};
}

struct Outcome {
  ChildEnd end;
  std::string out;
  std::string err;
};

Outcome runArchiver(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                    std::stop_token token = {}) {
  Outcome r;
  ChildSpec child{archiver(), std::move(args), std::move(input)};
  r.end = runChild(
      token, child, [&r](std::string_view c) { r.out.append(c); }, r.err);
  return r;
}

class RealArchiver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (archiver().empty()) GTEST_SKIP() << "no archiver";
  }
  test::TempDir tmp;
};

TEST_F(RealArchiver, ChineseNamesAndPasswordOnStandardInput) {
  const fs::path src = tmp.path() / pathFromUtf8("资料 📦");
  ASSERT_TRUE(makeDirs(src).has_value());
  ASSERT_TRUE(writeFileAtomic(src / pathFromUtf8("说明.txt"), "内容 content\n").has_value());
  const std::string archive = utf8Of(tmp.path() / pathFromUtf8("压缩包.7z"));
  const std::string password = "密码 pass";

  // -p without a value: the archiver asks, and reads the answer from standard input; when
  // reading, it asks once it meets the encrypted headers.
  Outcome add = runArchiver(
      {"a", "-sccUTF-8", "-bso1", "-bse2", "-mhe=on", "-p", archive, utf8Of(src)}, password);
  ASSERT_TRUE(add.end.started());
  ASSERT_EQ(failureText(add.end), "") << add.err;

  Outcome list = runArchiver({"l", "-slt", "-sccUTF-8", archive}, password);
  ASSERT_EQ(failureText(list.end), "") << list.err;
  EXPECT_NE(list.out.find("说明.txt"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("资料 📦"), std::string::npos) << list.out;

  Outcome good = runArchiver({"t", "-sccUTF-8", archive}, password);
  EXPECT_EQ(failureText(good.end), "") << good.err;
  Outcome bad = runArchiver({"t", "-sccUTF-8", archive}, std::string("错误"));
  EXPECT_TRUE(bad.end.started());
  EXPECT_NE(failureText(bad.end), "");
}

TEST_F(RealArchiver, MissingProgramIsAClearError) {
  std::string err;
  ChildSpec child{utf8Of(tmp.path() / "none" / engineFileName()), {"i"}, std::nullopt};
  ChildEnd end = runChild(
      {}, child, [](std::string_view) {}, err);
  EXPECT_FALSE(end.started());
  EXPECT_NE(failureText(end).find("无法启动引擎"), std::string::npos) << failureText(end);
}

TEST_F(RealArchiver, CancelKillsTheArchiverMidJob) {
  // Enough incompressible data that the slowest method is still busy when its first progress
  // line arrives; the cancel comes then.
  std::string data(48u << 20, '\0');
  std::mt19937_64 gen(7);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(data.data() + i, &v, 8);
  }
  ASSERT_TRUE(writeFileAtomic(tmp.path() / "big.bin", data).has_value());
  std::stop_source stop;
  std::string err;
  bool cancelled = false;
  ChildSpec child{archiver(),
                  {"a", "-bso1", "-bsp1", "-mx=9", "-mmt=1", utf8Of(tmp.path() / "big.7z"),
                   utf8Of(tmp.path() / "big.bin")},
                  std::nullopt};
  ChildEnd end = runChild(
      stop.get_token(), child,
      [&](std::string_view) {
        if (!cancelled) {
          cancelled = true;
          stop.request_stop();
        }
      },
      err);
  EXPECT_TRUE(end.started());
  ASSERT_TRUE(cancelled);
  // Killed, not an exit of its own (which would read "exit status N", or nothing).
  EXPECT_NE(failureText(end), "");
  EXPECT_EQ(failureText(end).find("exit status"), std::string::npos) << failureText(end);
}

}  // namespace
}  // namespace tdr
