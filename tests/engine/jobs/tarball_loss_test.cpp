// A tarball whose tar breaks off before its stream ends, through the real archiver of the
// platform: the loss is told with the same words everywhere (on Windows too, where the tar's
// bytes pass through this program on their way from one 7z.exe to the other).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/engine/real_engine.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

class TarballLoss : public RealEngine {
 protected:
  void SetUp() override {
    if (!haveRealEngine()) GTEST_SKIP() << "no archiver installed";
    RealEngine::SetUp();
  }

  // Runs the archiver directly (fixtures); fails the test when it fails.
  void sevenZ(std::vector<std::string> args) {
    RunOutput r = app->engine.run7z(std::stop_token(), args);
    ASSERT_TRUE(r.ok()) << r.failure << r.stderrText << r.stdoutText;
  }
};

// "归档已损坏: 内容在结束前中断，其后还有 N 字节未能读取 (role)", N a count above zero.
bool tellsLoss(const std::string& text, const std::string& role) {
  const std::string head = "归档已损坏: 内容在结束前中断，其后还有 ";
  const std::string tail = " 字节未能读取 (" + role + ")";
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  const std::string count = text.substr(head.size(), text.size() - head.size() - tail.size());
  return !count.empty() && count != "0" &&
         count.find_first_not_of("0123456789") == std::string::npos;
}

TEST_F(TarballLoss, NoSilentLossWhenTheTarOrWhatFollowsTheStreamIsDamaged) {
  // Four members; the third one's header is overwritten, in a stream that is itself sound: the
  // tar's reader stops there content, so only the archiver's whole-stream check tells.
  for (int i = 1; i <= 4; ++i)
    writeRandomFile(path("t/m" + std::to_string(i) + ".bin"), 100000, static_cast<uint64_t>(i));
  sevenZ({"a", "-ttar", str("fixtures/t.tar"), str("t/m1.bin"), str("t/m2.bin"), str("t/m3.bin"),
          str("t/m4.bin")});
  std::string tar = readFile(path("fixtures/t.tar"));
  const size_t third = tar.find("m3.bin");
  ASSERT_NE(third, std::string::npos);
  ASSERT_EQ(third % 512, 0u);
  tar.replace(third, 512, std::string(512, '\x13'));
  writeFile(path("fixtures/cut/t.tar"), tar);
  sevenZ({"a", "-tgzip", str("bad-tar.tar.gz"), str("fixtures/cut/t.tar")});
  // A sound tarball with bytes after its stream's end.
  sevenZ({"a", "-tgzip", str("x.tar.gz"), str("fixtures/t.tar")});
  writeFile(path("tail.tar.gz"), readFile(path("x.tar.gz")) + "trailing bytes\n");

  const std::string lost = "归档已损坏: 内容在结束前中断，其后还有 ";
  struct Case {
    fs::path archive;
    std::string error;  // what the test's and the extraction's failure starts with
  };
  for (const Case& c : {Case{path("bad-tar.tar.gz"), lost},
                        Case{path("tail.tar.gz"), "归档已损坏 (There are some data after"}}) {
    const std::string name = c.archive.filename().string();
    ojson l = call("TdrListArchive", {c.archive.string(), ""});
    EXPECT_NE(l["code"], 0) << name << toJsonText(l);
    EXPECT_TRUE(l.value("msg", "").starts_with("读取归档失败: " + c.error)) << toJsonText(l);
    ojson t = runJob("TdrTestArchive", {c.archive.string(), ""});
    EXPECT_EQ(t["status"], "failed") << name << toJsonText(t);
    EXPECT_TRUE(t.value("error", "").starts_with(c.error)) << toJsonText(t);
    if (c.error == lost) {
      EXPECT_TRUE(tellsLoss(t.value("error", ""), "测试 tar")) << toJsonText(t);
    }
    const std::string dest = str("out-" + name);
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", c.archive.string()},
                                                  {"dest", dest},
                                                  {"password", ""},
                                                  {"overwrite", true}}}));
    EXPECT_EQ(x["status"], "failed") << name << toJsonText(x);
    EXPECT_TRUE(x.value("error", "").starts_with(c.error)) << toJsonText(x);
  }
  // What came before the damage is kept, byte for byte.
  EXPECT_EQ(readFile(path("out-bad-tar.tar.gz/m1.bin")), readFile(path("t/m1.bin")));
  EXPECT_EQ(readFile(path("out-bad-tar.tar.gz/m2.bin")), readFile(path("t/m2.bin")));
  EXPECT_FALSE(fs::exists(path("out-bad-tar.tar.gz/m4.bin")));
}

}  // namespace
}  // namespace tdr::test
