// What people read when the installed 7zz fails: a short Chinese sentence first.
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/engine/real_engine.h"
#include "tests/support/processes.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::RealEngine;
using test::writeFile;

// Makes the installed archiver fail in known ways and checks the sentence that reaches the user. A
// job's failure is read from its finished task through errorOf, which also expects the status
// failed, while a listing or a refused request answers directly with code and msg. Where the
// archiver's own words follow in a bracket, a test compares the opening up to that bracket.
std::string errorOf(const ojson& task) {
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; a task that didn't
  // fail still yields its text, or an empty string, for the caller to compare.
  EXPECT_EQ(task["status"], "failed") << toJsonText(task);
  return task.value("error", std::string());
}

TEST_F(RealEngine, EncryptedArchiveWithoutPasswordAsksForOne) {
  writeFile(path("src/a.txt"), "alpha");
  const std::string archive = str("data.7z");
  ASSERT_EQ(compress({{"archive", archive},
                      {"sources", {str("src")}},
                      {"format", "7z"},
                      {"password", "pw"}})["status"],
            "done");
  EXPECT_EQ(errorOf(runJob("TdrTestArchive", ojson::array({archive, ""}))),
            "此归档已加密，需要输入密码");
  EXPECT_EQ(
      errorOf(runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", str("out")}}}))),
      "此归档已加密，需要输入密码");
  EXPECT_TRUE(errorOf(runJob("TdrTestArchive", ojson::array({archive, "wrong"})))
                  .starts_with("密码错误 ("));
}

// An archive among its own sources (by its path, a link to it, another name of it) is refused
// before the archiver runs, whether it is added to or replaced; the archive stays as it was.
TEST_F(RealEngine, AnArchiveAmongItsOwnSourcesIsRefused) {
  writeFile(path("src/a.txt"), "alpha");
  const std::string archive = str("self.7z");
  ASSERT_EQ(compress({{"archive", archive}, {"sources", {str("src")}}, {"format", "7z"}})["status"],
            "done");
  const std::string before = test::readFile(archive);
  fs::create_symlink(archive, path("link.7z"));
  // A hard link has no path leading back to the archive, so only comparing the files themselves
  // can find it.
  fs::create_hard_link(archive, path("hard.7z"));
  // Counted before the eight refused calls (four sources, two updates each): a refusal must leave
  // no task behind.
  const size_t tasksBefore = app->tasks.TdrListTasks()["tasks"].size();
  for (const std::string& source : {archive, str("link.7z"), str("hard.7z"), str("src/../self.7z")})
    for (const char* update : {"add", "replace"}) {
      ojson r = call("TdrCompress", ojson::array({{{"archive", archive},
                                                   {"sources", {str("src/a.txt"), source}},
                                                   {"format", "7z"},
                                                   {"update", update}}}));
      EXPECT_EQ(r["code"], -1) << source << " " << update;
      EXPECT_EQ(r["msg"], "不能把归档自身添加到归档中") << source << " " << update;
    }
  EXPECT_EQ(app->tasks.TdrListTasks()["tasks"].size(), tasksBefore);
  EXPECT_EQ(test::readFile(archive), before);
}

// The tar's writer of a .tar.gz job is killed while it writes: the task names that process
// and what happened to it, not the percentage it had drawn.
TEST_F(RealEngine, AKilledFirstProcessOfATarballIsNamed) {
  fs::create_directories(path("src"));
  {
    std::ofstream big(path("src/big.bin"), std::ios::binary);
    uint64_t x = 88172645463325252ull;
    // (64 << 20) / 8 is 8,388,608 rounds of 8 bytes, 64 MiB in all. The xorshift output hardly
    // compresses, which keeps the job running long enough for the tar writer to be found.
    for (int i = 0; i < (64 << 20) / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      big.write(reinterpret_cast<const char*>(&x), 8);
    }
  }
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("big.tar.gz")},
                                               {"sources", {str("src")}},
                                               {"format", "gzip"},
                                               {"level", 9}}}));
  ASSERT_EQ(r["code"], 0) << r.dump();
  bool killed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends at the kill, after 60 seconds or when the task stops running; in the last two cases
  // killed stays false and the ASSERT below fails.
  while (!killed && std::chrono::steady_clock::now() < until &&
         task(r["task_id"])["status"] == "running") {
    for (const std::string& pid : test::procIds()) {
      const std::string cmd = test::procFile(pid, "cmdline");
      // This program's own child (the names go in a list file, not on its command line).
      const std::string stat = test::procStat(pid);
      // The name in brackets may itself hold spaces or brackets, so the last one is sought. In
      // "812 (7zz) S 640 ..." it is at 8, the state at 10 and the parent's id at 12, which is
      // close + 4.
      const size_t close = stat.rfind(')');
      // The length 6 keeps the NUL that ends an argument in cmdline, so -ttar must match to its
      // end. The npos test has to come before substr, as close + 4 would otherwise wrap round to
      // 3.
      if (cmd.find(std::string("-ttar\0", 6)) != std::string::npos && close != std::string::npos &&
          std::stol(stat.substr(close + 4)) == static_cast<long>(::getpid())) {
        killed = ::kill(std::stoi(pid), SIGKILL) == 0;
        break;
      }
    }
  }
  ASSERT_TRUE(killed);
  app->tasks.waitIdle();
  const std::string error = errorOf(task(r["task_id"]));
  EXPECT_EQ(error, "打包 tar: killed by signal 9");
  EXPECT_FALSE(fs::exists(path("big.tar.gz")));
}

TEST_F(RealEngine, NotAnArchiveAndMissingArchive) {
  writeFile(path("notes.txt"), "just text");
  // A listing puts its own words before the reason, while the error of a task gives the reason
  // alone.
  ojson l = call("TdrListArchive", ojson::array({str("notes.txt"), ""}));
  EXPECT_TRUE(
      l["msg"].get<std::string>().starts_with("读取归档失败: 不是归档文件，或格式无法识别 ("))
      << toJsonText(l);
  EXPECT_EQ(l["need_password"], false);
  EXPECT_TRUE(errorOf(runJob("TdrTestArchive", ojson::array({str("notes.txt"), ""})))
                  .starts_with("不是归档文件，或格式无法识别 ("));

  ojson missing = call("TdrListArchive", ojson::array({str("absent.7z"), ""}));
  EXPECT_EQ(missing["msg"], "读取归档失败: 找不到文件: " + str("absent.7z") +
                                " (errno=2 : No such file or directory)");
}

TEST_F(RealEngine, MethodTheFormatCannotHold) {
  writeFile(path("a.txt"), "alpha");
  for (const char* format : {"zip", "tar"}) {
    SCOPED_TRACE(format);
    ojson t = compress({{"archive", str(std::string("m.") + format)},
                        {"sources", {str("a.txt")}},
                        {"format", format},
                        {"method", "LZMA2"}});
    EXPECT_TRUE(errorOf(t).starts_with("所选格式不支持这种压缩方法或参数 (")) << toJsonText(t);
  }
}

TEST_F(RealEngine, DamagedArchiveAndMissingVolume) {
  // 300,000 random bytes hardly shrink, so the archive reaches well past offset 1000, and as a set
  // of 100k volumes it needs three (2 x 102,400 is only 204,800).
  test::writeRandomFile(path("src/r.bin"), 300000);
  writeFile(path("src/a.txt"), "alpha");
  const std::string archive = str("d.7z");
  ASSERT_EQ(compress({{"archive", archive},
                      {"sources", {str("src")}},
                      {"format", "7z"},
                      {"level", 1}})["status"],
            "done");
  {
    // Opened for reading and writing, since out alone would empty the file.
    std::fstream f(archive, std::ios::in | std::ios::out | std::ios::binary);
    // Past the 32-byte start header and well before the list of entries at the end of a 7z, so it
    // is packed data that gets damaged.
    f.seekp(1000);
    f.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
  }
  EXPECT_TRUE(
      errorOf(runJob("TdrTestArchive", ojson::array({archive, ""}))).starts_with("归档已损坏 ("));
  EXPECT_TRUE(
      errorOf(runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", str("out")}}})))
          .starts_with("归档已损坏 ("));

  const std::string set = str("v.7z");
  ASSERT_EQ(compress({{"archive", set},
                      {"sources", {str("src")}},
                      {"format", "7z"},
                      {"level", 1},
                      {"volumes", "100k"}})["status"],
            "done");
  ASSERT_TRUE(fs::remove(set + ".002"));
  EXPECT_TRUE(errorOf(runJob("TdrTestArchive", ojson::array({set + ".001", ""})))
                  .starts_with("分卷缺失或不完整 ("));
  ojson l = call("TdrListArchive", ojson::array({set + ".001", ""}));
  EXPECT_TRUE(l["msg"].get<std::string>().starts_with("读取归档失败: 分卷缺失或不完整 ("))
      << toJsonText(l);
}

TEST_F(RealEngine, FolderThatCannotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  writeFile(path("a.txt"), "alpha");
  fs::create_directories(path("ro"));
  // Read and search without write: the folder can be entered, but nothing can be created in it.
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  ojson t = compress({{"archive", str("ro/x.7z")}, {"sources", {str("a.txt")}}, {"format", "7z"}});
  EXPECT_TRUE(errorOf(t).starts_with("没有权限访问")) << toJsonText(t);
  fs::permissions(path("ro"), fs::perms::owner_all);
}

TEST_F(RealEngine, FullDisk) {
  // A tmpfs far smaller than the data; only where this test may mount one.
  fs::create_directories(path("full"));
  // Mounting needs a privilege that an ordinary user lacks, so a refusal skips the test instead of
  // failing it.
  if (::mount("tmpfs", str("full").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  test::writeRandomFile(path("big.bin"), 300000);
  ojson t = compress({{"archive", str("full/big.7z")},
                      {"sources", {str("big.bin")}},
                      {"format", "7z"},
                      {"level", 1}});
  ::umount2(str("full").c_str(), MNT_DETACH);
  EXPECT_TRUE(errorOf(t).starts_with("磁盘空间不足 (")) << toJsonText(t);
}

}  // namespace
}  // namespace tdr
