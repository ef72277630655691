// The member client against the local member service, tandro-member-dev, on a free port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "tests/member/member_support.h"
#include "tests/support/files.h"

// Runs the real service as a child process and drives it through an App, as well as with raw HTTP
// and plain bytes. DevService starts the program on a free port and learns its address from the
// line it prints; RealPair puts that address into the App's config, and a start that failed shows
// up as an empty address in SetUp. The tests cover a whole account session, an unknown token,
// competing registrations and malformed input, after which the service must still answer.
extern char** environ;

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

std::string strOfId(const ojson& id) { return std::to_string(id.get<int64_t>()); }

// Runs the service on a port of its choosing and stops it at the end.
class DevService {
 public:
  explicit DevService(const fs::path& db) {
    int out[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 makes as its standard
    // output.
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string exe = std::string(TDR_BINARY_DIR) + "/tandro-member-dev";
    std::vector<std::string> args = {exe, "--port", "0", "--db", db.string()};
    std::vector<char*> argv;
    // The pointers refer into args, so they are taken once it is complete; a later push_back could
    // move the strings. The same holds for env and envp below.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Under ThreadSanitizer the service reports what happens inside the uninstrumented HTTP
    // library; those reports are left out.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("TSAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    }
    const char* tsan = std::getenv("TSAN_OPTIONS");
    // The inherited entry was dropped above, so its options go first in this single one:
    // "TSAN_OPTIONS=a=1" becomes "TSAN_OPTIONS=a=1 suppressions=...".
    env.push_back(std::string("TSAN_OPTIONS=") + (tsan ? std::string(tsan) + " " : "") +
                  "suppressions=" + TDR_SOURCE_DIR + "/tests/member/tsan-httplib.supp");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // With the parent's write end closed, a child that dies early ends the read below at once and
    // not after the timeout.
    fd_ = out[0];
    if (rc != 0) {
      // The destructor signals only a positive pid; kill with -1 would go to every process this
      // user may signal.
      pid_ = -1;
      return;
    }
    // Wait for "listening on http://127.0.0.1:PORT".
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      // The minute applies to each wait, not to the whole start. A timeout, end of output or read
      // error leaves the loop without a full line.
      if (::poll(&p, 1, 60000) <= 0) break;
      char buf[256];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0)
      base_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
  }
  // Waiting for the child to end leaves no zombie and makes sure it no longer uses the database
  // when the fixture removes the folder.
  ~DevService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(fd_);
  }
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;
  const std::string& base() const { return base_; }

 private:
  pid_t pid_ = -1;
  // Stays open for the child's whole life, so that later output doesn't hit a closed pipe.
  int fd_ = -1;
  std::string base_;
};

class RealPair : public ::testing::Test {
 protected:
  RealPair() : db(dir / "members.sqlite"), service(db), app((dir / ".tandro-zip").string()) {
    // The trailing slash must not spoil the request paths; the second App in the first test uses
    // the address without it.
    app.updateConfig([&](AppConfig& c) { c.APISoftBase = service.base() + "/"; });
  }
  // A fatal failure in SetUp skips the test body, which a constructor couldn't do.
  void SetUp() override { ASSERT_EQ(service.base().rfind("http://127.0.0.1:", 0), 0u); }

  // Order matters: the folder is made first and removed last, after the App is gone and the
  // service has stopped.
  TempDir dir;
  fs::path db;
  DevService service;
  App app;
};

TEST_F(RealPair, RegisterLoginQueryStatusLogout) {
  // U+3000 is the ideographic space; it is trimmed from the name like the ASCII one, while the
  // space inside the password counts.
  ojson reg = app.sso.TdrMemberRegister("\u3000alice ", "s3cret pass");
  ASSERT_EQ(reg["code"], 0) << toJsonText(reg);
  EXPECT_EQ(reg["msg"], "注册成功，请登录");
  EXPECT_EQ(reg["data"]["account"]["username"], "alice");
  const auto id = reg["data"]["account"]["id"];

  EXPECT_EQ(toJsonText(app.sso.TdrMemberRegister("alice", "other")),
            R"({"code":1001,"msg":"用户名已存在"})");
  EXPECT_EQ(toJsonText(app.sso.TdrMemberRegister("  ", "pw")),
            R"({"code":1000,"msg":"账号与密码不能为空"})");
  EXPECT_EQ(toJsonText(app.sso.TdrMemberLogin("alice", "wrong")),
            R"({"code":1002,"msg":"账号或密码错误"})");
  // An unknown name gets the same answer as a wrong password, so the reply doesn't reveal which
  // names exist.
  EXPECT_EQ(toJsonText(app.sso.TdrMemberLogin("nobody", "s3cret pass")),
            R"({"code":1002,"msg":"账号或密码错误"})");
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_out");

  ojson login = app.sso.TdrMemberLogin("alice\t", "s3cret pass");
  ASSERT_EQ(login["code"], 0) << toJsonText(login);
  const std::string token = login["session"]["token"].get<std::string>();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(login["session"]["account"], "alice");
  EXPECT_EQ(login["session"]["userId"], strOfId(id));
  EXPECT_EQ(login["me"]["code"], 0);
  EXPECT_EQ(login["me"]["me"]["username"], "alice");

  ojson st = app.sso.TdrMemberStatus();
  EXPECT_EQ(st["state"], "logged_in");
  EXPECT_EQ(st["account"], "alice");
  EXPECT_EQ(st["userId"], strOfId(id));
  EXPECT_EQ(toJsonText(app.sso.TdrMemberMe()["me"]), toJsonText(login["me"]["me"]));

  // Neither the session file nor the service's database holds the token or password in clear.
  const fs::path file = dir / ".tandro-zip" / "sso-token.bin";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::readFile(file).find(token), std::string::npos);
  const std::string dbBytes = test::readFile(db);
  EXPECT_EQ(dbBytes.find(token), std::string::npos);
  EXPECT_EQ(dbBytes.find("s3cret pass"), std::string::npos);
  struct stat st1 {};
  ASSERT_EQ(::stat(db.c_str(), &st1), 0);
  EXPECT_EQ(st1.st_mode & 0777, 0600u);

  // A second run of the program restores the session and may still query.
  {
    App again((dir / ".tandro-zip").string());
    again.updateConfig([&](AppConfig& c) { c.APISoftBase = service.base(); });
    again.sso.bootstrap();
    EXPECT_EQ(again.sso.TdrMemberMe()["me"]["username"], "alice");
  }

  EXPECT_EQ(app.sso.TdrMemberLogout()["code"], 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_out");
  EXPECT_EQ(app.sso.TdrMemberMe()["msg"], "查询失败: 未登录");
}

TEST_F(RealPair, AnUnknownTokenIsRefused) {
  // The made-up token has the 64 characters of a real one, so its length can't be the reason for
  // the refusal. bootstrap then loads it as a saved session.
  ASSERT_TRUE(saveSession(app.runDir(), {std::string(64, 'a'), 0, "1", "ghost", 1}));
  app.sso.bootstrap();
  EXPECT_EQ(toJsonText(app.sso.TdrMemberMe()), R"({"code":-1,"msg":"查询失败: 未授权"})");
}

TEST_F(RealPair, ConcurrentRegistrationsOfOneNameHaveOneWinner) {
  constexpr int kThreads = 6;
  std::vector<ojson> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(
        [&, i] { results[i] = app.sso.TdrMemberRegister("carol", "pw" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  int won = 0;
  for (const auto& r : results) {
    if (r["code"] == 0) {
      ++won;
    } else {
      EXPECT_EQ(toJsonText(r), R"({"code":1001,"msg":"用户名已存在"})");
    }
  }
  // The passwords differ, but only the name decides. A service that looked the name up and
  // inserted it in two unguarded steps could let two threads win.
  EXPECT_EQ(won, 1);
}

TEST_F(RealPair, MalformedRequestsAreAnsweredAndTheServiceCarriesOn) {
  // The last colon is the one before the port; the first belongs to "http:".
  const int port = std::stoi(service.base().substr(service.base().rfind(':') + 1));
  httplib::Client raw("127.0.0.1", port);
  raw.set_read_timeout(std::chrono::seconds(30));
  const std::string big(70 * 1024, 'a');
  // In turn: a cut-off object, an array where an object is due, invalid UTF-8, 10000 nested arrays
  // and a 71680-character name. All must get the same 400.
  for (const std::string& body :
       {std::string("{"), std::string("[\"alice\",\"pw\"]"), std::string("\xff\xfe"),
        std::string(10000, '['), "{\"username\":\"" + big + "\",\"password\":\"x\"}"}) {
    for (const char* path : {"/soft/v1/auth/register", "/soft/v1/auth/login"}) {
      auto res = raw.Post(path, body, "application/json");
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 400) << path << " " << body.substr(0, 20);
      EXPECT_EQ(res->body, R"({"error":"请求格式错误"})");
    }
  }
  // Bytes that aren't HTTP at all.
  {
    // A plain socket is used because the HTTP client would only send well-formed requests.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char junk[] = "\x16\x03\x01 garbage\r\n\r\n";
    (void)!::write(fd, junk, sizeof junk);
    ::shutdown(fd, SHUT_WR);
    char buf[256];
    // Reading to the end waits until the service has finished with this connection before the next
    // check.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  auto me = raw.Get("/soft/v1/auth/me", {{"Authorization", "Bearer"}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 401);
  EXPECT_EQ(me->body, R"({"error":"未授权"})");
  // A registration has to write to the database, so this shows more than an open port.
  EXPECT_EQ(app.sso.TdrMemberRegister("dave", "pw")["code"], 0);
}

}  // namespace
}  // namespace tdr
