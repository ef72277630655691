// The passwords an archive announces, the order candidates are tried in, and the parallel
// trial's promise: every candidate checked at most once, the others stopped at the right one.
#include "engine/jobs/password_candidates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tdr {
namespace {

using Strings = std::vector<std::string>;

TEST(PasswordsInText, WordsSeparatorsAndEnds) {
  const struct {
    std::string text;
    Strings want;
  } cases[] = {
      {"x（密码：abc）", {"abc"}},
      {"资料（解压密码：1234）", {"1234"}},
      {"解压密码: p@ss word", {"p@ss"}},
      {"PassWord=Hello】more", {"Hello"}},
      {"pwd 中文密钥，其他", {"中文密钥"}},
      {"密码=a 密码=b 密码=a", {"a", "b"}},
      {"密码abc", {}},  // no separator
      {"密码：", {}},   // nothing after it
      {"password；", {}},
      {"本压缩包密码 ：  x-1；", {"x-1"}},
      {"line one\npwd:two\r\nthree", {"two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(passwordsInText(c.text), c.want);
  }
}

TEST(PasswordsInText, FromTheArchivesPathAndComment) {
  using From = PasswordCandidate::From;
  const auto got = candidatesFromArchive("/d/站点（密码：site）/资料（密码：abc）.part2.rar",
                                         "欢迎\n解压密码：fromcomment\n");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].password, "abc");
  EXPECT_EQ(got[0].from, From::FileName);
  EXPECT_EQ(got[1].password, "site");
  EXPECT_EQ(got[1].from, From::FolderName);
  EXPECT_EQ(got[2].password, "fromcomment");
  EXPECT_EQ(got[2].from, From::Comment);
  // The extension isn't part of the password.
  EXPECT_EQ(candidatesFromArchive("/d/x 密码=k9.7z.001", "").at(0).password, "k9");
  EXPECT_EQ(foundPasswordText({"p", "网站", From::Book}), "已使用密码本中的密码（网站）");
  EXPECT_EQ(foundPasswordText({"p", "", From::Book}), "已使用密码本中的密码");
}

TEST(DistinctCandidates, EachOnceInOrderAndOnlyWhatTheArchiverTakes) {
  using From = PasswordCandidate::From;
  std::vector<PasswordCandidate> all = {{"abc", "", From::FileName}, {"中文", "n", From::Book},
                                        {"abc", "dup", From::Book},  {"a\nb", "", From::Book},
                                        {"", "", From::Book},        {"zip ok", "", From::Book}};
  auto pws = [](const std::vector<PasswordCandidate>& v) {
    Strings out;
    for (const auto& c : v) out.push_back(c.password);
    return out;
  };
  EXPECT_EQ(pws(distinctCandidates(all, false)), (Strings{"abc", "中文", "zip ok"}));
  EXPECT_EQ(pws(distinctCandidates(all, true)), (Strings{"abc", "zip ok"}));
  EXPECT_EQ(distinctCandidates(all, false)[0].from, From::FileName);
}

TEST(TryInParallel, EachCandidateAtMostOnceAndTheOthersStopped) {
  for (size_t workers : {1u, 3u, 8u}) {
    for (size_t right : {0u, 5u, 79u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, right " + std::to_string(right));
      std::vector<std::atomic<int>> calls(80);
      auto check = [&](size_t i, std::stop_token stop) {
        ++calls[i];
        if (i == right) return true;
        // A wrong one takes until the right one is found (or a moment): it must see the stop.
        for (int k = 0; k < 200 && !stop.stop_requested(); ++k)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        return false;
      };
      size_t lastDone = 0;
      std::mutex mu;
      auto found = tryInParallel(calls.size(), workers, {}, check, [&](size_t done, size_t total) {
        std::scoped_lock lock(mu);
        EXPECT_EQ(total, 80u);
        lastDone = std::max(lastDone, done);
      });
      ASSERT_EQ(found, right);
      for (size_t i = 0; i < calls.size(); ++i) EXPECT_LE(calls[i].load(), 1) << i;
      EXPECT_EQ(calls[right].load(), 1);
      EXPECT_LE(lastDone, right + workers);
    }
  }
  // None right, and a caller's stop: nothing found.
  EXPECT_FALSE(tryInParallel(10, 4, {}, [](size_t, std::stop_token) { return false; }));
  std::stop_source cancelled;
  cancelled.request_stop();
  std::atomic<int> ran{0};
  EXPECT_FALSE(tryInParallel(10, 4, cancelled.get_token(), [&](size_t, std::stop_token) {
    ++ran;
    return true;
  }));
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace tdr
