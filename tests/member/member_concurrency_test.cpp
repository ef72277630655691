// The member client and the protection layer used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "app/app.h"
#include "member/protect_posix.h"
#include "tests/member/member_support.h"

namespace tdr {
namespace {

using test::StubServer;
using test::TempDir;

// Races threads against loadOrCreateKey and against one App's member client. The first test starts
// four threads together on an empty folder and wants one key from all; the second parks a query
// inside the stub's handler and calls other operations meanwhile; the third mixes operations and
// then compares memory with the session file. The environment is registered during static
// initialisation, so HOME is private before the first test runs.
[[maybe_unused]] auto* const home = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

TEST(KeyRace, InstancesCreatingTheKeyAtOnceAllUseOneKey) {
  // The race exists only while the folder has no key, so each round takes a new folder.
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    constexpr int kThreads = 4;
    std::vector<std::string> keys(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        // Spinning until all four have counted themselves in makes the calls overlap; otherwise
        // the first thread could finish before the last one starts.
        while (ready < kThreads) {
        }
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
        // "failed" has 6 characters and trips the 32-byte check.
        keys[i] = loadOrCreateKey(dir.path()).value_or("failed");
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& k : keys) {
      ASSERT_EQ(k.size(), 32u);
      EXPECT_EQ(k, keys[0]);
    }
    // Nothing but the key is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// A request in flight holds no lock: status, logout and the start-up step answer at once while
// a query waits on the service.
TEST(ClientConcurrency, NoLockIsHeldDuringARequest) {
  TempDir dir;
  StubServer stub;
  App app((dir / ".tandro-zip").string());
  app.updateConfig([&](AppConfig& c) { c.APISoftBase = stub.base(); });
  stub.play(200, R"({"token":"t","account":{"id":1,"username":"alice"}})");
  ASSERT_EQ(app.sso.TdrMemberLogin("alice", "pw")["code"], 0);

  std::mutex mu;  // guards released
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> inRequest{false};
  stub.play([&](const httplib::Request&, httplib::Response& res) {
    inRequest = true;
    std::unique_lock lock(mu);
    // The predicate covers a release that comes before the wait. The 15 second limit exceeds the 5
    // allowed below, so an operation blocked by the query fails the timing check and doesn't hang
    // the test.
    cv.wait_for(lock, std::chrono::seconds(15), [&] { return released; });
    res.set_content(R"({"account":"late"})", "application/json");
  });
  ojson me;
  std::thread query([&] { me = app.sso.TdrMemberMe(); });
  while (!inRequest) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto start = std::chrono::steady_clock::now();
  // These checks aren't fatal: returning early would destroy a joinable thread and end the
  // program.
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_in");
  app.sso.bootstrap();
  EXPECT_EQ(app.sso.TdrMemberLogout()["code"], 0);
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"], "logged_out");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  {
    std::scoped_lock lock(mu);
    released = true;
  }
  cv.notify_all();
  query.join();
  // The query was sent while logged in, so its answer is still delivered after the logout.
  EXPECT_EQ(toJsonText(me), R"({"code":0,"me":"late"})");
}

// Logins, queries, status checks and logouts racing each other: every result is one of the
// expected ones, and the file and memory agree at the end.
TEST(ClientConcurrency, OperationsRaceSafely) {
  TempDir dir;
  StubServer stub;
  App app((dir / ".tandro-zip").string());
  app.updateConfig([&](AppConfig& c) { c.APISoftBase = stub.base(); });
  stub.play([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/soft/v1/auth/me") {
      res.set_content(R"({"account":{"id":1}})", "application/json");
    } else {
      res.set_content(R"({"token":"tok","account":{"id":1,"username":"alice"}})",
                      "application/json");
    }
  });
  auto worker = [&](int which) {
    for (int i = 0; i < 30; ++i) {
      // Worker 0 starts with a login, 1 with a query, 2 with a status check and 3 with a logout,
      // then each moves on by one kind per step.
      switch ((which + i) % 4) {
        case 0: {
          ojson r = app.sso.TdrMemberLogin("alice", "pw");
          EXPECT_EQ(r["code"], 0) << toJsonText(r);
          break;
        }
        case 1: {
          ojson r = app.sso.TdrMemberMe();
          // Another worker may have logged out just before, so both outcomes are right.
          EXPECT_TRUE(r["code"] == 0 || r["msg"] == "查询失败: 未登录") << toJsonText(r);
          break;
        }
        case 2: {
          ojson r = app.sso.TdrMemberStatus();
          if (r["state"] == "logged_in") {
            EXPECT_EQ(r["account"], "alice");
          }
          break;
        }
        default:
          EXPECT_EQ(app.sso.TdrMemberLogout()["code"], 0);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();

  const bool fileThere = std::filesystem::exists(dir / ".tandro-zip" / "sso-token.bin");
  // The last operation may have been a login or a logout, so only agreement between state and file
  // is checked.
  EXPECT_EQ(app.sso.TdrMemberStatus()["state"] == "logged_in", fileThere);
  ASSERT_EQ(app.sso.TdrMemberLogin("alice", "pw")["code"], 0);
  App restarted((dir / ".tandro-zip").string());
  restarted.sso.bootstrap();
  EXPECT_EQ(restarted.sso.TdrMemberStatus()["state"], "logged_in");
}

}  // namespace
}  // namespace tdr
