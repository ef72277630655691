// zstd, brotli and lz4 streams made and read through Debian's own programs and the real 7zz.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "engine/jobs/stream_tools.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::RealEngine;
using test::writeFile;
using test::writeRandomFile;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file and folder below root: its path, and a file's content ("/" for a folder).
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).generic_string()] = e.is_directory() ? "/" : slurp(e.path());
  return out;
}

// Names in a folder that start like the jobs' temporary names.
std::vector<std::string> temporariesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tdr-")) out.push_back(name);
  }
  return out;
}

bool havePrograms() {
  return fs::exists("/usr/bin/zstd") && fs::exists("/usr/bin/brotli") && fs::exists("/usr/bin/lz4");
}

// The children of this process running the program, by their process ids.
std::vector<pid_t> childrenNamed(const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == comm)
      out.push_back(std::stoi(name));
  }
  return out;
}

// Waits until the program runs as a child of this process (the job started it).
std::vector<pid_t> waitForChild(const std::string& comm) {
  for (int i = 0; i < 3000; ++i) {
    if (auto found = childrenNamed(comm); !found.empty()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

class Streams : public RealEngine {
 protected:
  void SetUp() override {
    if (!havePrograms()) GTEST_SKIP() << "zstd, brotli and lz4 are not installed";
    RealEngine::SetUp();
    writeFile(path("src/a.txt"), std::string(5000, 'a') + "alpha");
    writeFile(path("src/sub/b.txt"), "beta");
    writeFile(path("src/sub/deep/c.bin"), std::string("\0\1\2\3", 4));
    fs::create_directories(path("src/empty"));
    writeRandomFile(path("src/r.bin"), 300000, 7);
  }

  ojson extract(const std::string& archive, const std::string& dest) {
    return runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", dest}}}));
  }
};

struct RoundTrip {
  std::string format;
  int level;
  bool folder;
  std::string name;
  std::string tool;  // the program that reads it back on its own
};

TEST_F(Streams, EverySixRoundTripsThroughTheirPrograms) {
  const std::vector<RoundTrip> table = {
      {"zst", 19, false, "a.txt.zst", "zstd"}, {"zst", 22, true, "src.tar.zst", "zstd"},
      {"br", 11, false, "a.txt.br", "brotli"}, {"br", 0, true, "src.tar.br", "brotli"},
      {"lz4", 12, false, "a.txt.lz4", "lz4"},  {"lz4", 1, true, "src.tar.lz4", "lz4"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const std::string archive = str("out/" + c.name);
    fs::create_directories(path("out"));
    const std::string source = c.folder ? str("src") : str("src/a.txt");
    ojson t = compress({{"archive", archive},
                        {"sources", {source}},
                        {"format", c.format},
                        {"level", c.level},
                        {"threads", 2},
                        {"test_after", true}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "压缩完成并测试通过: " + archive);
    // The stream is the program's own: it tests it without us.
    const std::string quiet = c.tool == "brotli" ? "" : " -q";
    EXPECT_EQ(std::system(("/usr/bin/" + c.tool + " -t" + quiet + " -- '" + archive + "'").c_str()),
              0);
    EXPECT_TRUE(temporariesIn(path("out")).empty());

    const ojson listing = call("TdrListArchive", ojson::array({archive, ""}));
    ASSERT_EQ(listing["code"], 0) << toJsonText(listing);
    if (c.folder) {
      EXPECT_EQ(listedPaths(listing),
                (std::vector<std::string>{"src", "src/a.txt", "src/empty", "src/r.bin", "src/sub",
                                          "src/sub/b.txt", "src/sub/deep", "src/sub/deep/c.bin"}));
    } else {
      EXPECT_EQ(listedPaths(listing), std::vector<std::string>{"a.txt"});
    }
    ojson tested = runJob("TdrTestArchive", ojson::array({archive, ""}));
    EXPECT_EQ(tested["status"], "done") << toJsonText(tested);

    const std::string dest = str("x/" + c.name);
    fs::create_directories(dest);
    ojson x = extract(archive, dest);
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    if (c.folder)
      EXPECT_EQ(treeOf(path("x/" + c.name + "/src")), treeOf(path("src")));
    else
      EXPECT_EQ(treeOf(dest),
                (std::map<std::string, std::string>{{"a.txt", slurp(path("src/a.txt"))}}));
    EXPECT_TRUE(temporariesIn(dest).empty());
  }
}

TEST_F(Streams, AFolderThroughTarZstComesBackEqual) {
  writeRandomFile(path("src/sub/big.bin"), 3 << 20, 3);
  writeFile(path("src/名字 with space/文件.txt"), "中文");
  ojson t = compress({{"archive", str("tree.tar.zst")},
                      {"sources", {str("src")}},
                      {"format", "zst"},
                      {"level", 3}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  fs::create_directories(path("back"));
  ASSERT_EQ(extract(str("tree.tar.zst"), str("back"))["status"], "done");
  EXPECT_EQ(treeOf(path("back/src")), treeOf(path("src")));
}

TEST_F(Streams, TheProbeOffersWhatTheProgramsMakeAndSaysWhatIsMissing) {
  ojson probe = call("TdrCheckEngine", ojson::array());
  ASSERT_EQ(probe["code"], 0);
  for (const std::string f : {"zst", "br", "lz4"})
    EXPECT_NE(std::ranges::find(probe["writable_formats"], ojson(f)),
              probe["writable_formats"].end())
        << f;
  EXPECT_EQ(probe["stream_programs"]["zst"]["path"], "/usr/bin/zstd");
  EXPECT_EQ(probe["stream_programs"]["lz4"]["max_level"], 12);
  EXPECT_EQ(probe["format_needs"], ojson::object());

  // Where none of the programs is found (only the archiver's folder, an empty search path),
  // the choices say what they need and a stream can't be made by them.
  hideStreamPrograms();
  probe = call("TdrCheckEngine", ojson::array());
  EXPECT_EQ(probe["format_needs"],
            ojson({{"zst", "需要安装 zstd"}, {"br", "需要安装 brotli"}, {"lz4", "需要安装 lz4"}}));
  EXPECT_EQ(std::ranges::find(probe["writable_formats"], ojson("br")),
            probe["writable_formats"].end());
  fs::create_directories(path("x"));
  writeFile(path("y.br"), "not brotli at all");
  const ojson x = extract(str("y.br"), str("x"));
  EXPECT_EQ(x["error"], "需要安装 brotli") << toJsonText(x);
}

TEST_F(Streams, LevelsOutsideTheProgramsScaleAreRefused) {
  const std::vector<std::tuple<std::string, int, std::string>> table = {
      {"zst", 23, "zstd 的压缩级别为 1–22"},
      {"br", 12, "brotli 的压缩级别为 0–11"},
      {"lz4", 13, "lz4 的压缩级别为 1–12"}};
  for (const auto& [format, level, text] : table) {
    ojson r = call("TdrCompress", ojson::array({{{"archive", str("l." + format)},
                                                 {"sources", {str("src/a.txt")}},
                                                 {"format", format},
                                                 {"level", level}}}));
    EXPECT_EQ(r["code"], -1);
    EXPECT_EQ(r["msg"], text);
  }
  EXPECT_EQ(streamCompressArgs(*streamFormatOf("zst"), 21, 0, "in", "out"),
            (std::vector<std::string>{"-q", "--ultra", "-21", "-T0", "-o", "out", "--", "in"}));
}

// A program killed while it writes, or a job cancelled: nothing under the target's name, nor a
// temporary left beside it.
TEST_F(Streams, AKilledOrCancelledProgramLeavesNothing) {
  writeRandomFile(path("big.bin"), 96u << 20, 5);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "killed");
    fs::create_directories(path("k"));
    const std::string archive = str("k/big.bin.zst");
    ojson r = call("TdrCompress", ojson::array({{{"archive", archive},
                                                 {"sources", {str("big.bin")}},
                                                 {"format", "zst"},
                                                 {"level", 19},
                                                 {"threads", 1}}}));
    ASSERT_EQ(r["code"], 0);
    const auto pids = waitForChild("zstd");
    ASSERT_FALSE(pids.empty());
    if (cancel)
      call("TdrCancelTask", ojson::array({r["task_id"]}));
    else
      ::kill(pids.front(), SIGKILL);
    app->tasks.waitIdle();
    const ojson t = task(r["task_id"]);
    EXPECT_EQ(t["status"], "failed");
    EXPECT_EQ(t["error"],
              cancel ? "已取消" : "压缩程序 zstd 意外结束（killed by signal 9），未写入任何文件")
        << toJsonText(t);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(temporariesIn(path("k")).empty());
    // The job's total is its input's size: its progress is how far the program has read it.
    EXPECT_EQ(t["bytes_total"], 96u << 20);
  }
}

// The state letter of a process ("R", "S", "T" for stopped), from /proc.
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST_F(Streams, APauseStopsTheProgramAndAResumeGoesOn) {
  writeRandomFile(path("big.bin"), 8u << 20, 6);
  ojson r = call("TdrCompress", ojson::array({{{"archive", str("p.zst")},
                                               {"sources", {str("big.bin")}},
                                               {"format", "zst"},
                                               {"level", 19},
                                               {"threads", 1}}}));
  ASSERT_EQ(r["code"], 0);
  const std::string id = r["task_id"];
  const auto pids = waitForChild("zstd");
  ASSERT_FALSE(pids.empty());
  call("TdrPauseTask", ojson::array({id}));
  char state = '?';
  for (int i = 0; i < 2000 && (state = stateOf(pids.front())) != 'T'; ++i) ::usleep(1000);
  EXPECT_EQ(state, 'T');
  EXPECT_EQ(task(id)["status"], "running");
  call("TdrResumeTask", ojson::array({id}));
  app->tasks.waitIdle();
  EXPECT_EQ(task(id)["status"], "done") << toJsonText(task(id));
  EXPECT_EQ(task(id)["progress"], 100);
  fs::create_directories(path("back"));
  ASSERT_EQ(extract(str("p.zst"), str("back"))["status"], "done");
  // A stream keeps no name: the file is named after the stream.
  EXPECT_EQ(slurp(path("back/p")), slurp(path("big.bin")));
}

TEST_F(Streams, AKilledReaderOfATarballLeavesNothingInPlace) {
  writeRandomFile(path("src/sub/big.bin"), 64u << 20, 9);
  ASSERT_EQ(compress({{"archive", str("t.tar.br")},
                      {"sources", {str("src")}},
                      {"format", "br"},
                      {"level", 0}})["status"],
            "done");
  fs::create_directories(path("into"));
  ojson r =
      call("TdrExtract", ojson::array({{{"archive", str("t.tar.br")}, {"dest", str("into")}}}));
  ASSERT_EQ(r["code"], 0);
  const auto pids = waitForChild("brotli");
  ASSERT_FALSE(pids.empty());
  ::kill(pids.front(), SIGKILL);
  app->tasks.waitIdle();
  const ojson t = task(r["task_id"]);
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  // What the tar side finished before the kill may stay (the stream up to there is the
  // archive's own); the file it was writing never does, nor anything that differs from its source.
  for (const auto& e : fs::recursive_directory_iterator(path("into"))) {
    if (!e.is_regular_file()) continue;
    const fs::path source = tmp / fs::relative(e.path(), path("into"));
    EXPECT_NE(e.path().filename(), "big.bin") << toJsonText(t);
    EXPECT_EQ(slurp(e.path()), slurp(source)) << e.path();
  }
}

TEST_F(Streams, DamagedAndMisnamedStreams) {
  ASSERT_EQ(compress({{"archive", str("d.tar.zst")},
                      {"sources", {str("src")}},
                      {"format", "zst"},
                      {"level", 3}})["status"],
            "done");
  const std::string whole = slurp(path("d.tar.zst"));
  writeFile(path("cut.tar.zst"), whole.substr(0, whole.size() / 2));
  fs::create_directories(path("cut"));
  const ojson cut = extract(str("cut.tar.zst"), str("cut"));
  EXPECT_EQ(cut["status"], "failed") << toJsonText(cut);
  // A tar's members carry no checksum of their own: after a cut nothing is provably whole, and
  // nothing is left.
  EXPECT_TRUE(fs::is_empty(path("cut"))) << toJsonText(cut);
  EXPECT_TRUE(cut["error"].get<std::string>().starts_with("归档已损坏")) << toJsonText(cut);

  // A zip named as a stream is read as the zip it is.
  ASSERT_EQ(compress({{"archive", str("z.zip")},
                      {"sources", {str("src/a.txt")}},
                      {"format", "zip"}})["status"],
            "done");
  for (const std::string name : {"z.zst", "z.br", "z.lz4"}) {
    SCOPED_TRACE(name);
    fs::copy_file(path("z.zip"), path(name));
    const ojson l = call("TdrListArchive", ojson::array({str(name), ""}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    EXPECT_EQ(listedPaths(l), std::vector<std::string>{"a.txt"});
    fs::create_directories(path("zx/" + name));
    EXPECT_EQ(extract(str(name), str("zx/" + name))["status"], "done");
    EXPECT_EQ(slurp(path("zx/" + name + "/a.txt")), slurp(path("src/a.txt")));
  }
  // The same through the archiver's own zstd reader, where zstd isn't there.
  hideStreamPrograms();
  fs::create_directories(path("cut2"));
  const ojson cut2 = extract(str("cut.tar.zst"), str("cut2"));
  EXPECT_EQ(cut2["status"], "failed") << toJsonText(cut2);
  EXPECT_TRUE(fs::is_empty(path("cut2"))) << toJsonText(cut2);
  EXPECT_TRUE(cut2["error"].get<std::string>().starts_with("归档已损坏")) << toJsonText(cut2);
}

}  // namespace
}  // namespace tdr
