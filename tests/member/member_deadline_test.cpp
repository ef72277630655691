// The member service gets twenty seconds for a whole exchange.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app.h"
#include "tests/member/member_support.h"

namespace tdr {
namespace {

using Clock = std::chrono::steady_clock;

// Times a login against a server that never answers and one that sends its body a byte at a time;
// both must be cut off after about twenty seconds. The silent server gives a failed login, the
// slow one an incomplete answer without a token.
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

void expectAboutTwentySeconds(Clock::duration took) {
  EXPECT_GE(took, std::chrono::milliseconds(19500));
  EXPECT_LT(took, std::chrono::seconds(25));
}

TEST(Deadline, AServerThatNeverAnswers) {
  test::TempDir dir;
  test::SilentServer silent;
  App app((dir / ".tandro-zip").string());
  app.updateConfig([&](AppConfig& c) { c.APISoftBase = silent.base(); });
  auto start = Clock::now();
  ojson r = app.sso.TdrMemberLogin("alice", "pw");
  expectAboutTwentySeconds(Clock::now() - start);
  EXPECT_EQ(r["code"], -1);
  EXPECT_EQ(r["msg"].get<std::string>().rfind("登录失败: ", 0), 0u) << r["msg"];
}

// A byte comes about once a second, so a limit on silence alone would keep being renewed; only a
// limit on the whole exchange ends this login.
TEST(Deadline, ABodyThatTrickles) {
  test::TempDir dir;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  test::StubServer stub;
  stub.play(test::trickle(stop));
  App app((dir / ".tandro-zip").string());
  app.updateConfig([&](AppConfig& c) { c.APISoftBase = stub.base(); });
  auto start = Clock::now();
  ojson r = app.sso.TdrMemberLogin("alice", "pw");
  expectAboutTwentySeconds(Clock::now() - start);
  *stop = true;
  // The part that arrived isn't a JSON object, so there is no token.
  EXPECT_EQ(toJsonText(r), R"({"code":-1,"msg":"登录响应缺少 token"})");
}

}  // namespace
}  // namespace tdr
