// What an extraction that doesn't end well leaves, with the real archiver: the user's files as
// they were, nothing cut short under a real name, nothing of the job's own behind, and what was
// whole kept. Cancelled mid-file, killed mid-file, out of disk space, a read-only file in the
// way, a folder of the destination on another file system.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <thread>

#include "tests/engine/real_engine.h"
#include "tests/support/processes.h"
#include "tests/support/recording_shell.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUserData = "PRECIOUS USER DATA\n";

class SafeWrites : public RealEngine {
 protected:
  void SetUp() override {
    if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
    RealEngine::SetUp();
  }

  void sevenZ(const std::vector<std::string>& args) {
    RunOutput r = app->engine.run7z(std::stop_token(), args);
    ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;
  }

  ojson startExtract(const fs::path& archive, const fs::path& dest, const std::string& conflict) {
    ojson r = call(
        "TdrExtract",
        ojson::array(
            {{{"archive", archive.string()}, {"dest", dest.string()}, {"conflict", conflict}}}));
    EXPECT_EQ(r["code"], 0) << toJsonText(r);
    return r;
  }

  // The staging folder's member file once the archiver has written some of it but not all.
  static bool partlyWritten(const fs::path& dest, const std::string& member, uint64_t whole) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest, ec)) {
      if (!e.path().filename().string().starts_with(".tdr-extract-")) continue;
      const auto size = fs::file_size(e.path() / member, ec);
      if (!ec && size > 0 && size < whole) return true;
    }
    return false;
  }

  // Every name below dest, with "/" after folders.
  static std::vector<std::string> tree(const fs::path& dest) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string rel = it->path().lexically_relative(dest).generic_string();
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The pid of a 7zz that parent started to extract ("7zz x ..."), once there is one.
pid_t ownExtractor(std::chrono::milliseconds patience, pid_t parent = ::getpid()) {
  const auto until = std::chrono::steady_clock::now() + patience;
  do {
    for (const std::string& pid : procIds()) {
      const std::string all = procStat(pid);
      const size_t open = all.find('('), close = all.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open ||
          close + 2 > all.size())
        continue;
      std::istringstream rest(all.substr(close + 2));
      char state = 0;
      long ppid = 0;
      if (all.substr(open + 1, close - open - 1) == "7zz" && rest >> state >> ppid &&
          ppid == parent && state != 'Z' &&
          procFile(pid, "cmdline").find(std::string("\0x\0", 3)) != std::string::npos)
        return static_cast<pid_t>(std::stol(pid));
    }
    std::this_thread::sleep_for(200us);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

TEST_F(SafeWrites, ACancelMidFileLeavesTheUsersFileInEveryConflictMode) {
  constexpr uint64_t kBig = uint64_t{300} << 20;
  writeRandomFile(path("src/big/random300.bin"), kBig);
  sevenZ({"a", "-mx0", str("big.7z"), str("src/big")});
  fs::remove_all(path("src"));
  for (const char* conflict : {"overwrite", "skip", "rename"}) {
    SCOPED_TRACE(conflict);
    fs::remove_all(path("dest"));
    writeFile(path("dest/big/random300.bin"), kUserData);
    const ojson r = startExtract(path("big.7z"), path("dest"), conflict);
    const std::string id = r["task_id"];
    // Caught mid-file: paused (the archiver stopped) while its file is partly written.
    const auto until = std::chrono::steady_clock::now() + 30s;
    bool caught = false;
    while (!(caught = partlyWritten(path("dest"), "big/random300.bin", kBig)) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(200us);
    call("TdrPauseTask", ojson::array({id}));
    EXPECT_TRUE(caught) << "the archiver was never seen mid-file";
    // Paused, the job has replaced nothing and named nothing of its own under a real name.
    EXPECT_EQ(readFile(path("dest/big/random300.bin")), kUserData);
    EXPECT_FALSE(fs::exists(path("dest/big/random300_1.bin")));
    call("TdrCancelTask", ojson::array({id}));
    app->tasks.waitIdle();
    const ojson t = task(id);
    EXPECT_EQ(t["error"], "已取消") << toJsonText(t);
    EXPECT_EQ(readFile(path("dest/big/random300.bin")), kUserData);
    EXPECT_EQ(tree(path("dest")), (std::vector<std::string>{"big/", "big/random300.bin"}));
  }
}

TEST_F(SafeWrites, TheArchiverKilledAtRandomPointsLeavesOnlyWholeFiles) {
  // Members of several MiB each, so that a kill often lands inside one.
  constexpr int kMembers = 12;
  for (int i = 0; i < kMembers; ++i)
    writeRandomFile(path("src/d/f" + std::to_string(i) + ".bin"), 6 << 20, uint64_t(i + 1));
  for (const char* format : {"7z", "zip"})
    sevenZ(
        {"a", "-mx1", "-t" + std::string(format), str(std::string("k.") + format), str("src/d")});
  std::mt19937 random(20260104);
  int cutShort = 0;
  // Fifty kills, half of each format: each lands somewhere else in the run.
  for (int round = 0; round < 50; ++round) {
    const std::string archive = round % 2 ? "k.zip" : "k.7z";
    SCOPED_TRACE(archive + " round " + std::to_string(round));
    fs::remove_all(path("dest"));
    writeFile(path("dest/d/f3.bin"), kUserData);
    const ojson r = startExtract(path(archive), path("dest"), "overwrite");
    const pid_t writer = ownExtractor(20s);
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 250));
    ::kill(writer, SIGKILL);
    app->tasks.waitIdle();
    const ojson t = task(r["task_id"]);
    if (t["status"] == "done") continue;  // the archiver was done before the signal
    ++cutShort;
    EXPECT_EQ(t["status"], "failed") << toJsonText(t);
    // Each file is the user's as it was or a member whole; no staging folder stays.
    for (const std::string& name : tree(path("dest"))) {
      if (name.back() == '/') {
        EXPECT_EQ(name, "d/");
        continue;
      }
      if (name == "d/f3.bin" && readFile(path("dest") / name) == kUserData) continue;
      EXPECT_TRUE(readFile(path("dest") / name) == readFile(path("src") / name))
          << name << " is cut short";
    }
  }
  EXPECT_GT(cutShort, 0) << "no kill came while the archiver wrote";
}

// A small file system of its own, where root may mount one; empty when it can't be made.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // The bytes in use.
  uint64_t used() const {
    struct statvfs st {};
    if (::statvfs(at_.c_str(), &st) != 0) return 0;
    return uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(SafeWrites, AFullDiskSaysSoAndLeavesNothingPartialNorTheDiskFull) {
  SmallDisk disk(path("small"), "50m");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Zeros that compress to little and expand past the disk.
  ASSERT_EQ(std::system(("head -c 1G /dev/zero | '" + realEngineDir() + "/7zz' a -tzip -mx1 -si" +
                         "zeros.bin '" + str("zeros.zip") + "' >/dev/null")
                            .c_str()),
            0);
  writeFile(path("small/dest/zeros.bin"), kUserData);
  writeFile(path("small/dest/keep.txt"), kUserData);
  const uint64_t before = disk.used();
  for (const char* conflict : {"overwrite", "skip"}) {
    SCOPED_TRACE(conflict);
    const ojson r = startExtract(path("zeros.zip"), path("small/dest"), conflict);
    app->tasks.waitIdle();
    const ojson t = task(r["task_id"]);
    EXPECT_EQ(t["status"], "failed");
    EXPECT_TRUE(t["error"].get<std::string>().starts_with("磁盘空间不足")) << toJsonText(t);
    EXPECT_EQ(readFile(path("small/dest/zeros.bin")), kUserData);
    EXPECT_EQ(tree(path("small/dest")), (std::vector<std::string>{"keep.txt", "zeros.bin"}));
    EXPECT_LE(disk.used(), before + (64 << 10)) << "the disk is left full";
  }
}

TEST_F(SafeWrites, AReadOnlyFileInTheWayIsReplacedWholeOrKept) {
  writeFile(path("src/a.txt"), "from the archive");
  sevenZ({"a", str("a.7z"), str("src/a.txt")});
  struct Case {
    const char* conflict;
    std::vector<std::string> names;
    const char* content;  // of a.txt afterwards
  };
  const Case cases[] = {
      {"overwrite", {"a.txt"}, "from the archive"},
      {"skip", {"a.txt"}, kUserData},
      {"rename", {"a.txt", "a_1.txt"}, kUserData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conflict);
    fs::remove_all(path("dest"));
    writeFile(path("dest/a.txt"), kUserData);
    fs::permissions(path("dest/a.txt"), fs::perms::owner_read | fs::perms::group_read);
    const ojson r = startExtract(path("a.7z"), path("dest"), c.conflict);
    app->tasks.waitIdle();
    EXPECT_EQ(task(r["task_id"])["status"], "done") << toJsonText(task(r["task_id"]));
    EXPECT_EQ(tree(path("dest")), c.names);
    EXPECT_EQ(readFile(path("dest/a.txt")), c.content);
    if (c.names.size() > 1) {
      EXPECT_EQ(readFile(path("dest/a_1.txt")), "from the archive");
    }
  }
}

TEST_F(SafeWrites, AFolderOnAnotherFileSystemGetsWholeFilesThroughACopyBesideThem) {
  writeRandomFile(path("src/sub/a.bin"), 3 << 20);
  writeFile(path("src/sub/new.txt"), "new");
  writeFile(path("src/top.txt"), "top");
  sevenZ({"a", str("x.7z"), str("src/sub"), str("src/top.txt")});
  // dest/sub is another file system than dest, where the staging folder is.
  SmallDisk other(path("dest/sub"), "20m");
  if (!other.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  writeFile(path("dest/sub/a.bin"), kUserData);
  for (const char* conflict : {"skip", "overwrite"}) {
    SCOPED_TRACE(conflict);
    const ojson r = startExtract(path("x.7z"), path("dest"), conflict);
    app->tasks.waitIdle();
    EXPECT_EQ(task(r["task_id"])["status"], "done") << toJsonText(task(r["task_id"]));
    EXPECT_EQ(tree(path("dest")),
              (std::vector<std::string>{"sub/", "sub/a.bin", "sub/new.txt", "top.txt"}));
    EXPECT_EQ(readFile(path("dest/sub/a.bin")),
              std::string(conflict) == "skip" ? kUserData : readFile(path("src/sub/a.bin")));
    EXPECT_EQ(readFile(path("dest/sub/new.txt")), "new");
  }
  // No copy under a temporary name stays in the record either.
  EXPECT_EQ(readFile(path("run/extract-staging.list")).find("sub/.tdr-extract-"),
            std::string::npos);
}

TEST_F(SafeWrites, AFailedJobTakesAwayTheFoldersItMadeAndThePlaceRuleDoesNotCountThem) {
  // Two top items, so the extraction goes into a folder named after the archive.
  writeRandomFile(path("src/d/e/f/data.bin"), 1 << 20, 1);
  writeRandomFile(path("src/g/h/more.bin"), 1 << 20, 2);
  sevenZ({"a", "-tzip", "-mx0", str("out/x.zip"), str("src/d"), str("src/g")});
  const std::string good = readFile(path("out/x.zip"));
  std::string bad = good;
  // Both files' bytes spoilt between their local headers, the directory at the end kept: each
  // fails its check.
  const size_t first = good.find("data.bin"), second = good.find("g/h/more.bin"),
               directory = good.find(std::string("PK\x01\x02", 4), second + (1 << 20));
  ASSERT_LT(second, directory);
  ASSERT_NE(directory, std::string::npos);
  for (auto [from, to] : {std::pair{first + 200, second - 200}, {second + 200, directory - 200}})
    for (size_t at = from; at < to; at += 97) bad[at] = static_cast<char>(bad[at] ^ 0x5A);
  writeFile(path("out/x.zip"), bad);
  const ojson failed = call(
      "TdrExtract",
      ojson::array({{{"archive", str("out/x.zip")}, {"dest", str("out")}, {"place", "folder"}}}));
  app->tasks.waitIdle();
  const ojson t = task(failed["task_id"]);
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_NE(t["error"].get<std::string>().find("2 个未能完整解压的文件已删除"), std::string::npos)
      << toJsonText(t);
  EXPECT_EQ(tree(path("out")), (std::vector<std::string>{"x.zip"}));
  // Nor does a destination it was asked to make stay behind empty.
  const ojson into = call(
      "TdrExtract", ojson::array({{{"archive", str("out/x.zip")}, {"dest", str("new/deeper")}}}));
  app->tasks.waitIdle();
  EXPECT_EQ(task(into["task_id"])["status"], "failed");
  EXPECT_FALSE(fs::exists(path("new")));
  // The next extraction finds the name free.
  writeFile(path("out/x.zip"), good);
  const ojson done = call(
      "TdrExtract",
      ojson::array({{{"archive", str("out/x.zip")}, {"dest", str("out")}, {"place", "folder"}}}));
  app->tasks.waitIdle();
  EXPECT_EQ(task(done["task_id"])["status"], "done");
  EXPECT_TRUE(readFile(path("out/x/d/e/f/data.bin")) == readFile(path("src/d/e/f/data.bin")));
}

TEST_F(SafeWrites, AWrongPasswordsNoiseNeverReachesTheUsersFiles) {
  // Too large for the password trial before the extraction: the archiver writes the file from
  // the wrong key and finds out only at its end.
  writeRandomFile(path("src/sec/large.bin"), uint64_t{70} << 20);
  writeFile(path("src/sec/small.txt"), "small");
  sevenZ({"a", "-mx0", "-pright", str("sec.7z"), str("src/sec")});
  for (const char* conflict : {"overwrite", "skip"}) {
    SCOPED_TRACE(conflict);
    fs::remove_all(path("dest"));
    writeFile(path("dest/sec/large.bin"), kUserData);
    const ojson r = call("TdrExtract", ojson::array({{{"archive", str("sec.7z")},
                                                      {"dest", str("dest")},
                                                      {"password", "wrong"},
                                                      {"conflict", conflict}}}));
    app->tasks.waitIdle();
    const ojson t = task(r["task_id"]);
    EXPECT_EQ(t["status"], "failed");
    EXPECT_TRUE(t["error"].get<std::string>().starts_with("密码错误")) << toJsonText(t);
    EXPECT_EQ(readFile(path("dest/sec/large.bin")), kUserData);
    EXPECT_EQ(tree(path("dest")), (std::vector<std::string>{"sec/", "sec/large.bin"}));
  }
}

// A tarball is read in one pass, without a listing first: its folders still move in whole, and
// a link to an absolute path (which the archiver roots in the folder it writes into) still
// points into the destination, not into the staging folder that is gone.
TEST_F(SafeWrites, ATarballsFoldersMoveInWholeAndItsRootedLinksPointIntoTheDestination) {
  writeFile(path("src/s/d/f.txt"), "f");
  fs::create_symlink("d/f.txt", path("src/s/rel"));
  fs::create_directories(path("src/t"));
  writeFile(path("src/t/g.txt"), "g");
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute);
    fs::remove(path("src/s/abs"));
    if (absolute) fs::create_symlink("/etc/hostname", path("src/s/abs"));
    ASSERT_EQ(std::system(("cd '" + str("src") + "' && tar czf ../x.tar.gz s t").c_str()), 0);
    fs::remove_all(path("dest"));
    writeFile(path("dest/t/mine.txt"), kUserData);
    const ojson r = startExtract(path("x.tar.gz"), path("dest"), "skip");
    app->tasks.waitIdle();
    EXPECT_EQ(task(r["task_id"])["status"], "done") << toJsonText(task(r["task_id"]));
    std::vector<std::string> want = {"s/", "s/d/",    "s/d/f.txt", "s/rel",
                                     "t/", "t/g.txt", "t/mine.txt"};
    if (absolute) want.insert(want.begin() + 1, "s/abs");
    EXPECT_EQ(tree(path("dest")), want);
    EXPECT_EQ(readFile(path("dest/s/rel")), "f");
    if (absolute) {
      EXPECT_EQ(fs::read_symlink(path("dest/s/abs")), path("dest/etc/hostname"));
    }
  }
}

// The program itself killed while the archiver writes over the user's file: the user's file is
// as it was, and the next start removes what the job left.
TEST(SafeWritesCrash, TheProgramKilledMidFileLeavesTheUsersFileAndTheNextStartClearsUp) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  TempDir tmp;
  const fs::path dest = tmp.path() / "dest";
  constexpr uint64_t kBig = uint64_t{300} << 20;
  writeRandomFile(tmp.path() / "src/big/random300.bin", kBig);
  ASSERT_EQ(std::system(("cd '" + tmp.str() + "/src' && '" + realEngineDir() +
                         "/7zz' a -mx0 ../big.7z big >/dev/null")
                            .c_str()),
            0);
  writeFile(dest / "big/random300.bin", kUserData);
  const std::string run = (tmp.path() / "run").string();
  // The program, in a process of its own that starts the extraction and is then killed.
  const pid_t program = ::fork();
  if (program == 0) {
    App app(run);
    app.updateConfig([](AppConfig& c) { c.EngineDir = realEngineDir(); });
    ExtractReq req;
    req.Archive = (tmp.path() / "big.7z").string();
    req.Dest = dest.string();
    req.Conflict = Conflict::Overwrite;
    app.engine.TdrExtract(req);
    for (;;) ::pause();
  }
  ASSERT_GT(program, 0);
  const pid_t archiver = ownExtractor(30s, program);
  ASSERT_GT(archiver, 0);
  bool begun = false;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !begun && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest, ec))
      begun = begun || fs::file_size(e.path() / "big/random300.bin", ec) > 0;
    std::this_thread::sleep_for(200us);
  }
  ::kill(program, SIGKILL);
  ::kill(archiver, SIGKILL);
  ::waitpid(program, nullptr, 0);
  while (!processGone(archiver)) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(begun) << "the archiver was never seen writing";
  EXPECT_EQ(readFile(dest / "big/random300.bin"), kUserData);
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(dest))
    left += e.path().filename().string().starts_with(".tdr-extract-");
  EXPECT_EQ(left, 1u) << "the killed job's staging folder";
  // The next start.
  App next(run);
  next.startup(std::make_shared<RecordingShell>());
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator();
       ++it)
    names.push_back(it->path().lexically_relative(dest).generic_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big", "big/random300.bin"}));
  EXPECT_EQ(readFile(dest / "big/random300.bin"), kUserData);
}

}  // namespace
}  // namespace tdr::test
