// The stored login session: its file, its JSON form and the start-up and expiry rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "base/files.h"
#include "member/protect.h"
#include "member/protect_posix.h"
#include "member/session.h"
#include "tests/member/member_support.h"
#include "tests/support/files.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The variable exists so that the registration runs during static initialisation, before any test
// starts. GoogleTest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

// Plants raw bytes without going through saveSession, so a test can start from content that saving
// would never write. The parent is made first because the run directory doesn't exist yet and
// ofstream creates no folders.
void writeFile(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// ASSERT macros need a void function, so a failed protection is recorded with ADD_FAILURE and the
// caller goes on with an empty string.
std::string sealed(std::string_view text) {
  auto b = dpapiProtect(text);
  if (!b) ADD_FAILURE() << b.error();
  return b.value_or("");
}

// The run directory is a path inside the temporary folder that the fixture leaves uncreated, so
// tests can tell whether the code under test makes it.
class SessionStore : public ::testing::Test {
 protected:
  SessionStore() : runDir((dir / ".tandro-zip").string()), file(sessionPath(runDir)) {}
  // A fresh client over the run directory, started up as the program would.
  ojson statusAfterStartup() {
    App app(runDir);
    app.sso.bootstrap();
    return app.sso.TdrMemberStatus();
  }

  // Declaration order matters here: members are initialised in this order, runDir is built from
  // dir, and file from runDir.
  TempDir dir;
  std::string runDir;
  fs::path file;
};

TEST_F(SessionStore, JsonFormLeavesOutEmptyIdAndAccount) {
  SsoSession bare{"t", 0, "", "", 5};
  SsoSession full{"t", -7, "9", "阿丽", 5};
  ASSERT_TRUE(saveSession(runDir, bare));
  // Comparing the whole text fixes the key order as well. A zero expiry is still written, while
  // empty strings are left out. If unprotecting fails, "?" makes the comparison fail.
  EXPECT_EQ(dpapiUnprotect(test::readFile(file)).value_or("?"),
            R"({"token":"t","expiry":0,"issuedAt":5})");
  ASSERT_TRUE(saveSession(runDir, full));
  EXPECT_EQ(dpapiUnprotect(test::readFile(file)).value_or("?"),
            R"({"token":"t","expiry":-7,"userId":"9","account":"阿丽","issuedAt":5})");
  auto back = loadSession(runDir);
  // Two layers are checked: the outer value says the read worked, the inner one that a session was
  // found.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, full);
}

TEST_F(SessionStore, SaveCreatesTheRunDirAndAPrivateFileWithoutTheTokenInClear) {
  const std::string token = "secret-token-0123456789";
  ASSERT_TRUE(saveSession(runDir, {token, 0, "1", "alice", 5}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = test::readFile(file);
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find("alice"), std::string::npos);
}

TEST_F(SessionStore, ReadingTolerantOfUnknownAndMissingKeys) {
  auto s = sessionFromText(R"({"later":[1,{"x":2}],"token":"t","account":null})");
  ASSERT_TRUE(s);
  // A null account reads like a missing one, and absent numbers become 0.
  EXPECT_EQ(*s, (SsoSession{"t", 0, "", "", 0}));
  // A known key with the wrong type is an error, unlike a missing one. So is valid JSON that isn't
  // an object, and text that doesn't parse.
  for (const char* bad :
       {R"({"token":5})", R"({"expiry":"1"})", R"({"issuedAt":1.5})", "[]", "null", "{", ""}) {
    EXPECT_FALSE(sessionFromText(bad)) << bad;
  }
}

TEST(SessionExpiry, ExpiredExactlyWhenPositiveAndBeforeNow) {
  struct {
    int64_t expiry;
    bool expired;
  } const cases[] = {{0, false}, {-5, false}, {99, true}, {100, false}, {101, false}, {1, true}};
  // The current time is fixed at 100. Expiry 99 has passed but 100 is still valid, so the
  // comparison is strict; 0 and -5 mean no expiry.
  for (const auto& c : cases) {
    EXPECT_EQ(sessionExpired({"t", c.expiry, "", "", 0}, 100), c.expired) << c.expiry;
  }
}

struct StartupCase {
  const char* name;
  // The file's bytes, built when the case runs (protection needs the test's key).
  std::function<std::string()> bytes;
  bool loggedIn;
  bool fileStays;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

// The id "7" and account "alice" are the values the Startup test expects back, so change them
// together.
std::string sessionText(int64_t expiry, const char* token = "tok") {
  return toJsonText(sessionToJson({token, expiry, "7", "alice", 1}));
}

class Startup : public SessionStore, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(Startup, RestoresOnlyAReadableUnexpiredSessionWithAToken) {
  const StartupCase& c = GetParam();
  writeFile(file, c.bytes());
  ojson st = statusAfterStartup();
  EXPECT_EQ(st["state"], c.loggedIn ? "logged_in" : "logged_out");
  if (c.loggedIn) {
    EXPECT_EQ(st["account"], "alice");
    EXPECT_EQ(st["userId"], "7");
  }
  // The file is checked after the App has been destroyed, so this is what a whole run leaves
  // behind.
  EXPECT_EQ(fs::exists(file), c.fileStays);
}

// Just one case expects the file to go: a readable session whose expiry has passed. Content that
// can't be read, or has an empty token, gives no login but is left on disk.
const StartupCase kStartup[] = {
    {"Empty", [] { return std::string(); }, false, true},
    {"Garbage", [] { return std::string("\x01not a protected session at all........"); }, false,
     true},
    {"UnknownFormat", [] { return std::string(80, 'x'); }, false, true},
    {"CutShort", [] { return sealed(sessionText(0)).substr(0, 30); }, false, true},
    {"LastByteCut",
     [] {
       std::string b = sealed(sessionText(0));
       b.pop_back();
       return b;
     },
     false, true},
    {"Damaged",
     [] {
       std::string b = sealed(sessionText(0));
       // Flips a single bit in the middle and keeps the length, so a size check alone can't notice
       // the damage.
       b[b.size() / 2] ^= 0x20;
       return b;
     },
     false, true},
    {"ProtectedWithAnotherKey",
     [] {
       TempDir other;
       return protectWithKeyIn(other.path(), sessionText(0)).value_or("");
     },
     false, true},
    {"NotJsonInside", [] { return sealed("not json"); }, false, true},
    {"EmptyToken", [] { return sealed(sessionText(0, "")); }, false, true},
    {"ExpiredInThePast", [] { return sealed(sessionText(unixNow() - 60)); }, false, false},
    {"ExpiresLater", [] { return sealed(sessionText(unixNow() + 3600)); }, true, true},
    {"NeverExpiresZero", [] { return sealed(sessionText(0)); }, true, true},
    {"NeverExpiresNegative", [] { return sealed(sessionText(-1)); }, true, true},
};

// The case name becomes the end of the test name, so it must be unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Member, Startup, ::testing::ValuesIn(kStartup),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionStore, StartupWithoutAFileCreatesNothing) {
  EXPECT_EQ(statusAfterStartup()["state"], "logged_out");
  EXPECT_FALSE(fs::exists(runDir));
}

TEST_F(SessionStore, AnUnreadableFileGivesNoSessionAndStays) {
  // Reading a folder as a file fails even for root, which permission bits wouldn't ensure.
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_FALSE(loadSession(runDir).has_value());
  EXPECT_EQ(statusAfterStartup()["state"], "logged_out");
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SessionStore, ASessionThatExpiresWhileRunningIsDroppedWithItsFile) {
  ASSERT_TRUE(saveSession(runDir, {"tok", unixNow() + 1, "7", "alice", 1}));
  App app(runDir);
  app.sso.bootstrap();
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_in");
  // Expiry is strict and in whole seconds: saved at second 100, the session expires at 101, is
  // valid through 101 and has expired at 102. Sleeping 2.1 s gets past that wherever in the second
  // the test began.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_out");
  EXPECT_FALSE(fs::exists(file));
  // Nothing is asked of the service without a valid session.
  EXPECT_EQ(app.sso.TdrMemberMe()["msg"], "查询失败: 未登录");
}

TEST_F(SessionStore, LogoutDeletesTheFileAndSucceedsWithoutOne) {
  ASSERT_TRUE(saveSession(runDir, {"tok", 0, "7", "alice", 1}));
  App app(runDir);
  app.sso.bootstrap();
  EXPECT_EQ(toJsonText(app.sso.TdrMemberLogout()), R"({"code":0,"msg":"已退出登录"})");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_out");
  EXPECT_EQ(toJsonText(app.sso.TdrMemberLogout()), R"({"code":0,"msg":"已退出登录"})");
}

TEST_F(SessionStore, LoginThatCannotStoreReportsAndKeepsThePreviousSession) {
  test::StubServer stub;
  App app(runDir);
  // Must come before the first login, so that the requests go to the stub.
  app.updateConfig([&](AppConfig& c) { c.APISoftBase = stub.base(); });
  stub.play(200, R"({"token":"first","account":{"id":1,"username":"alice"}})");
  ASSERT_EQ(app.sso.TdrMemberLogin("alice", "pw")["code"], 0);
  // The session file's place is taken by a folder: the atomic replace can't rename over it.
  fs::remove(file);
  fs::create_directories(file / "x");
  stub.play(200, R"({"token":"second","account":{"id":2,"username":"bob"}})");
  // The service accepts bob, but his session can't be stored, so the login fails as a whole and
  // alice stays the current member.
  ojson r = app.sso.TdrMemberLogin("bob", "pw");
  EXPECT_EQ(r["code"], -1);
  // rfind with position 0 tests for a prefix; the reason after it is left open.
  EXPECT_EQ(r["msg"].get<std::string>().rfind("凭证安全存储失败: ", 0), 0u) << r["msg"];
  EXPECT_EQ(app.sso.TdrMemberStatus()["account"], "alice");
}

}  // namespace
}  // namespace tdr
