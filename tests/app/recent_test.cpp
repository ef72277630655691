// The recent archives' store: order, limit, gone files, a damaged file, concurrent use.
#include "app/recent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/progress.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// The content doesn't matter; the file has to exist, because the store drops entries whose file is
// gone.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Binary mode keeps the bytes as given, so damaged content reaches the disk unchanged on every
// platform.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> paths(const ojson& answer) {
  std::vector<std::string> out;
  for (const auto& a : answer["archives"]) out.push_back(a["path"]);
  return out;
}

class RecentTest : public ::testing::Test {
 protected:
  // Creates the file as well as naming it, so that a recorded path survives the next list().
  fs::path file(const std::string& name) {
    fs::path p = dir / name;
    touch(p);
    return p;
  }
  test::TempDir dir;
  // Built from dir, so dir must stay declared above it: members are initialised in the order of
  // declaration.
  RecentArchives recent{dir / "run" / "recent-archives.json"};
};

TEST_F(RecentTest, NewestFirstAtMostTenAndARepeatMovesUp) {
  std::vector<std::string> all;
  for (int i = 0; i < 12; ++i) all.push_back(file("a" + std::to_string(i) + ".7z").string());
  for (const auto& p : all) recent.record(p);
  // After twelve records the list holds a11 down to a2, and a0 and a1 have fallen off. Recording
  // a5 again moves it to the front without a second entry, so a2 still fits as the tenth.
  recent.record(all[5]);
  ojson got = recent.list();
  EXPECT_EQ(got["code"], 0);
  std::vector<std::string> want = {all[5], all[11], all[10], all[9], all[8],
                                   all[7], all[6],  all[4],  all[3], all[2]};
  EXPECT_EQ(paths(got), want);
  const ojson& first = got["archives"][0];
  EXPECT_EQ(first["name"], "a5.7z");
  EXPECT_EQ(first["folder"], dir.str());
  // "2026-01-31 08:05:09"
  const std::string when = first["time"];
  ASSERT_EQ(when.size(), 19u) << when;
  EXPECT_EQ(when[4], '-');
  EXPECT_EQ(when[10], ' ');
  EXPECT_EQ(when[13], ':');
}

TEST_F(RecentTest, GoneFilesAreDroppedAndRemoveForgets) {
  auto a = file("a.7z"), b = file("b.zip"), c = file("c.tar");
  for (const auto& p : {a, b, c}) recent.record(p.string());
  fs::remove(b);
  // Recorded as a, b, c and listed newest first; b is left out because its file was deleted.
  EXPECT_EQ(paths(recent.list()), (std::vector<std::string>{c.string(), a.string()}));
  // Dropped from the file as well, not only from the answer.
  touch(b);
  EXPECT_EQ(paths(recent.list()), (std::vector<std::string>{c.string(), a.string()}));
  EXPECT_EQ(paths(recent.remove(c.string())), std::vector<std::string>{a.string()});
  EXPECT_EQ(paths(recent.list()), std::vector<std::string>{a.string()});
  // Removing an unknown path changes nothing and still answers with the current list.
  EXPECT_EQ(paths(recent.remove("/not/there")), std::vector<std::string>{a.string()});
}

TEST_F(RecentTest, RelativePathsAndSplitArchives) {
  // Only the first volume exists. Recording "set.7z" must therefore find it and keep the name
  // "set.7z.001".
  auto vol = file("set.7z.001");
  recent.record((dir / "set.7z").string());
  fs::path cwd = fs::current_path();
  // The working directory is moved so that a relative path can be recorded, and put back before
  // the list is read. The entry must have become absolute when it was recorded.
  fs::current_path(dir.path());
  auto rel = file("rel.zip");
  // There is no folder "sub", yet "./sub/../rel.zip" has to come out as the plain path of rel.zip.
  recent.record("./sub/../rel.zip");
  fs::current_path(cwd);
  EXPECT_EQ(paths(recent.list()), (std::vector<std::string>{rel.string(), vol.string()}));
}

TEST_F(RecentTest, ADamagedFileIsIgnoredAndRewritten) {
  auto kept = file("kept.7z");
  // (Escaped as JSON: a Windows path has backslashes.)
  const std::string keptEntry =
      R"({"path": )" + ojson(kept.string()).dump() + R"(, "time": 1767225600})";
  struct Case {
    // A std::string rather than a C string, because one case has a zero byte in the middle: three
    // escaped bytes and the seven of "garbage" make its length of 10.
    std::string text;
    // Entries are judged one by one: a bare number, a numeric path and a textual time are dropped,
    // and the valid entry beside them stays.
    std::vector<std::string> survivors;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"not json {", {}},
      {std::string("\xff\xfe\x00garbage", 10), {}},
      {"[]", {}},
      {R"({"archives": 5})", {}},
      {R"({"archives": [1, {"path": 3, "time": 1}, {"path": "/x", "time": "yesterday"}, )" +
           keptEntry + "]}",
       {kept.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The file is replaced behind the back of a live store, so list() must read it again rather
    // than answer from memory.
    put(recent.file(), c.text);
    EXPECT_EQ(paths(recent.list()), c.survivors);
    // Rewritten whole: what is left parses, and a new entry goes first.
    auto after = parseJson(test::readFile(recent.file()));
    ASSERT_TRUE(after && after->is_object() && (*after)["archives"].is_array());
    EXPECT_EQ((*after)["archives"].size(), c.survivors.size());
    auto added = file("new.7z");
    recent.record(added.string());
    std::vector<std::string> want{added.string()};
    want.insert(want.end(), c.survivors.begin(), c.survivors.end());
    EXPECT_EQ(paths(recent.list()), want);
    recent.remove(added.string());
  }
}

TEST_F(RecentTest, AnUnwritableRunDirectoryIsNoError) {
  // A plain file stands where the store needs a folder, so nothing can be written. Recording must
  // not fail, and the list stays empty.
  put(dir / "blocked", "a file where the folder should be");
  RecentArchives blocked(dir / "blocked" / "recent-archives.json");
  blocked.record(file("a.7z").string());
  EXPECT_EQ(paths(blocked.list()), std::vector<std::string>{});
}

// Records, removals and reads from several threads: the file always parses, never holds more
// than ten entries, and ends with ten distinct recorded archives.
TEST_F(RecentTest, ConcurrentUseKeepsAWholeFile) {
  constexpr int kThreads = 6, kRounds = 30;
  std::vector<std::vector<std::string>> files(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      files[t].push_back(file("t" + std::to_string(t) + "-" + std::to_string(i) + ".7z").string());
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = test::readFile(recent.file());
      if (text.empty()) continue;
      auto v = parseJson(text);
      ASSERT_TRUE(v && (*v)["archives"].is_array()) << text;
      ASSERT_LE((*v)["archives"].size(), RecentArchives::kLimit);
      if (++reads % 100 == 0) test::progress("reader: " + std::to_string(reads) + " reads");
      // Another reader lets go between reads, as a second window of ours does. One that reopens
      // the file at once holds off every replace where the system can't rename over an open
      // file (Wine; Windows before 10), and each save then gives up after its bound.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        test::progress("worker " + std::to_string(t) + ": recording round " + std::to_string(i));
        recent.record(files[t][i]);
        if (i % 7 == 2) recent.remove(files[t][i]);
        if (i % 5 == 0) recent.list();
      }
      test::progress("worker " + std::to_string(t) + ": done");
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  auto last = paths(recent.list());
  // Every thread ends with a record (29 % 7 != 2), so the list is full.
  EXPECT_EQ(last.size(), RecentArchives::kLimit);
  std::set<std::string> distinct(last.begin(), last.end());
  EXPECT_EQ(distinct.size(), last.size());
  for (const auto& p : last) EXPECT_EQ(p.find((dir / "t").string()), 0u) << p;
  // The thread that recorded last has its last archive first.
  bool firstIsALast = false;
  for (int t = 0; t < kThreads; ++t) firstIsALast |= last.front() == files[t].back();
  EXPECT_TRUE(firstIsALast) << last.front();
}

}  // namespace
}  // namespace tdr
