// Tarballs through the installed 7zz: listed, tested and extracted in one step, and folders
// compressed into stream formats.
#include "engine/jobs/tarball.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/run/plan.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/real_engine.h"
#include "tests/support/processes.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Tarball : public RealEngine {
 protected:
  void SetUp() override {
    if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
    RealEngine::SetUp();
    writeFile(path("src/d/a.txt"), "hello\n");
    writeFile(path("src/d/sub/b.txt"), "world\n");
  }

  // Runs 7zz directly (fixtures); fails the test when it fails.
  void sevenZ(std::vector<std::string> args) {
    RunOutput r = app->engine.run7z(std::stop_token(), args);
    ASSERT_TRUE(r.ok()) << r.failure << r.stderrText << r.stdoutText;
  }

  // A tar of src/d (entries d, d/a.txt, d/sub, d/sub/b.txt) in a stream of the given type,
  // with the stream naming the tar `inner` (gzip only; the others store no name).
  fs::path tarball(const std::string& name, const std::string& type,
                   const std::string& inner = "x.tar") {
    const fs::path tar = path("fixtures") / inner;
    if (!fs::exists(path("fixtures/x.tar")))
      sevenZ({"a", "-ttar", str("fixtures/x.tar"), str("src/d")});
    if (!fs::exists(tar)) fs::copy_file(path("fixtures/x.tar"), tar);
    sevenZ({"a", "-t" + type, str(name), tar.string()});
    return path(name);
  }

  ojson list(const fs::path& archive) { return call("TdrListArchive", {archive.string(), ""}); }

  static std::vector<std::string> paths(const ojson& listing) {
    std::vector<std::string> out;
    for (const auto& e : listing["entries"])
      if (!e.contains("Type")) out.push_back(e.value("Path", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  // A tarball of incompressible data whose stream is damaged in its middle.
  fs::path damaged() {
    writeRandomFile(path("big/r.bin"), 4 << 20);
    sevenZ({"a", "-ttar", str("fixtures/big.tar"), str("big")});
    sevenZ({"a", "-tgzip", "-mx1", str("dmg.tar.gz"), str("fixtures/big.tar")});
    std::fstream f(path("dmg.tar.gz"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(path("dmg.tar.gz")) / 2));
    f.write(std::string(64, '\x55').data(), 64);
    return path("dmg.tar.gz");
  }
};

const std::vector<std::string> kTarEntries = {"d", "d/a.txt", "d/sub", "d/sub/b.txt"};

TEST_F(Tarball, ListingShowsTheTarsEntries) {
  // Types this archiver can't write come as small committed fixtures (zstd, lzma tools).
  struct Case {
    std::string name, type, inner, shown, fixture = {};
  };
  const std::vector<Case> cases = {
      {"x.tar.gz", "gzip", "x.tar", "tar.gz"},
      {"x.tgz", "gzip", "x.tar", "tar.gz"},
      {"x.tar.xz", "xz", "x.tar", "tar.xz"},
      {"x.tar.bz2", "bzip2", "x.tar", "tar.bz2"},
      // A stream that names its content otherwise is known for a tar by the content itself.
      {"data.bin", "gzip", "data", "tar.gz"},
      {"x.tar.zst", "zstd", "", "tar.zst", "tarball-x.tar.zst"},
      {"x.tzst", "zstd", "", "tar.zst", "tarball-x.tar.zst"},
      {"x.tar.lzma", "lzma", "", "tar.lzma", "tarball-x.tar.lzma"},
  };
  for (const auto& c : cases) {
    fs::path archive = path(c.name);
    if (c.fixture.empty())
      tarball(c.name, c.type, c.inner);
    else
      writeFile(archive, fixture(c.fixture));
    ojson r = list(archive);
    ASSERT_EQ(r["code"], 0) << c.name << toJsonText(r);
    EXPECT_EQ(paths(r), kTarEntries) << c.name;
    EXPECT_EQ(r["summary"]["type"], c.shown) << c.name;
    EXPECT_EQ(r["summary"]["path"], archive.string()) << c.name;
    // The stream's own record comes first, then the tar's, named.
    ASSERT_GE(r["entries"].size(), 2u);
    EXPECT_EQ(r["entries"][0]["Type"], c.type) << c.name;
    EXPECT_EQ(r["entries"][1]["Type"], "tar") << c.name;
    EXPECT_FALSE(r["entries"][1].value("Path", "").empty()) << c.name;
    // Both describe the archive: the page's browser leaves them out.
    EXPECT_EQ(r["summary"]["header_records"], 2) << c.name;
    EXPECT_EQ(r["summary"]["entry_count"], kTarEntries.size()) << c.name;
  }
}

TEST_F(Tarball, StreamHoldingNoTarListsAsItself) {
  writeFile(path("fixtures/notes.txt"), std::string(600, 'n'));
  sevenZ({"a", "-tgzip", str("notes.txt.gz"), str("fixtures/notes.txt")});
  // A gzip whose content isn't a tar stays a gzip of one file.
  ojson r = list(path("notes.txt.gz"));
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  EXPECT_EQ(paths(r), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(r["summary"]["type"], "gzip");
}

TEST_F(Tarball, StreamDamagedHalfwayFailsListTestAndExtract) {
  const fs::path archive = damaged();
  ojson l = list(archive);
  EXPECT_NE(l["code"], 0) << toJsonText(l);
  // The stream's own error (its standard error, the progress drawn there settled) says why.
  EXPECT_EQ(l["msg"], "读取归档失败: 归档已损坏 (CRC Failed : big.tar)");
  ojson t = runJob("TdrTestArchive", {archive.string(), ""});
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_EQ(t["error"], "归档已损坏 (CRC Failed : big.tar)");
  ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive.string()},
                                                {"dest", str("out")},
                                                {"password", ""},
                                                {"overwrite", true}}}));
  EXPECT_EQ(x["status"], "failed") << toJsonText(x);
  // The tar keeps no checksums of its own: past the damage its file may hold anything.
  EXPECT_EQ(x["error"], "归档已损坏 (CRC Failed : big.tar)；1 个未能完整解压的文件已删除");
  // Nor does the destination it made for them.
  EXPECT_FALSE(fs::exists(path("out")));
}

// A ustar archive whose names are raw bytes (a legacy code page, as old tools wrote them); a
// name ending in "/" is a folder.
std::string rawTar(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  auto octal = [](uint64_t v, size_t width) {
    std::string digits(width - 1, '0');
    for (size_t i = width - 1; i-- > 0 && v; v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
    return digits + '\0';
  };
  for (const auto& [name, data] : members) {
    std::string h(512, '\0');
    const bool folder = name.back() == '/';
    h.replace(0, name.size(), name);
    h.replace(100, 8, octal(folder ? 0755 : 0644, 8));
    h.replace(108, 8, octal(0, 8));
    h.replace(116, 8, octal(0, 8));
    h.replace(124, 12, octal(folder ? 0 : data.size(), 12));
    h.replace(136, 12, octal(1700000000, 12));
    h[156] = folder ? '5' : '0';
    h.replace(257, 8,
              std::string("ustar\0"
                          "00",
                          8));
    h.replace(148, 8, std::string(8, ' '));
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    h.replace(148, 8, octal(sum, 7) + ' ');
    out += h;
    if (!folder) out += data + std::string((512 - data.size() % 512) % 512, '\0');
  }
  return out + std::string(1024, '\0');
}

TEST_F(Tarball, ChosenEntriesAndTheNameEncodingReachTheTarsOwnNames) {
  // GBK: 资料/照片.txt and 说明.txt.
  const std::string folder = "\xd7\xca\xc1\xcf/";
  const std::string photo = folder + "\xd5\xd5\xc6\xac.txt";
  const std::string notes = "\xcb\xb5\xc3\xf7.txt";
  writeFile(path("fixtures/gbk/gbk.tar"),
            rawTar({{folder, ""}, {photo, "photo\n"}, {notes, "notes\n"}}));
  sevenZ({"a", "-tgzip", str("gbk.tar.gz"), str("fixtures/gbk/gbk.tar")});
  auto extract = [&](const std::string& dest, ojson entries, const std::string& encoding) {
    return runJob("TdrExtract", ojson::array({{{"archive", str("gbk.tar.gz")},
                                               {"dest", str(dest)},
                                               {"password", ""},
                                               {"overwrite", true},
                                               {"entries", entries},
                                               {"name_encoding", encoding}}}));
  };
  // One chosen file, named as the listing shows it.
  ojson x = extract("one", {"资料/照片.txt"}, "GBK");
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_EQ(readFile(path("one/资料/照片.txt")), "photo\n");
  EXPECT_FALSE(fs::exists(path("one/说明.txt")));
  // The whole tar with the encoding chosen.
  x = extract("all", ojson::array(), "GBK");
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_EQ(readFile(path("all/资料/照片.txt")), "photo\n");
  EXPECT_EQ(readFile(path("all/说明.txt")), "notes\n");
  // A chosen entry the tar doesn't hold is named, and nothing is written.
  x = extract("none", {"资料/无.txt"}, "GBK");
  EXPECT_EQ(x["status"], "failed") << toJsonText(x);
  EXPECT_EQ(x["error"], "归档中没有: 资料/无.txt");
  EXPECT_FALSE(fs::exists(path("none/资料")));
}

TEST_F(Tarball, ExtractWritesBothLayersHonouringOverwriteAndSkip) {
  const fs::path archive = tarball("x.tar.gz", "gzip");
  ojson t = runJob("TdrTestArchive", {archive.string(), ""});
  EXPECT_EQ(t["status"], "done") << toJsonText(t);

  for (bool overwrite : {false, true}) {
    writeFile(path("out/d/a.txt"), "old\n");
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive.string()},
                                                  {"dest", str("out")},
                                                  {"password", ""},
                                                  {"overwrite", overwrite}}}));
    EXPECT_EQ(x["status"], "done") << toJsonText(x);
    EXPECT_EQ(readFile(path("out/d/a.txt")), overwrite ? "hello\n" : "old\n");
    EXPECT_EQ(readFile(path("out/d/sub/b.txt")), "world\n");
    EXPECT_FALSE(fs::exists(path("out/x.tar"))) << "the tar is read, not written";
    fs::remove_all(path("out"));
  }
  // Chosen entries: a folder brings its contents, nothing else comes.
  ExtractReq chosen{archive.string(), str("out"), "", false, {"d/sub"}, ""};
  ojson started = app->engine.TdrExtract(chosen);
  ASSERT_EQ(started["code"], 0);
  app->tasks.waitIdle();
  EXPECT_EQ(task(started["task_id"])["status"], "done");
  EXPECT_EQ(readFile(path("out/d/sub/b.txt")), "world\n");
  EXPECT_FALSE(fs::exists(path("out/d/a.txt")));
}

// A tarball holding a member of its own name (and sub/ another, extracted from the folder sub),
// extracted into its own folder through the pipe, which writes without a listing: the archive
// stays as it was, in every conflict mode, also when the folder is reached through a link.
TEST_F(Tarball, TheArchiveIsNeverAMembersPlace) {
  writeFile(path("own/pack.tar.gz"), "a member named like the archive");
  writeFile(path("own/other.txt"), "other");
  writeFile(path("own/sub/pack.tar.gz"), "the inner one");
  sevenZ({"a", "-ttar", str("fixtures/own.tar"), str("own/pack.tar.gz"), str("own/other.txt"),
          str("own/sub")});
  std::error_code ec;
  fs::create_directory_symlink(path("home"), path("via"), ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_directories(path("home"));
  const fs::path archive = path("home/pack.tar.gz");
  sevenZ({"a", "-tgzip", archive.string(), str("fixtures/own.tar")});
  const std::string bytes = readFile(archive);
  for (const char* conflict : {"overwrite", "skip", "rename"}) {
    for (const char* into : {"home", "via"}) {
      SCOPED_TRACE(std::string(conflict) + " into " + into);
      fs::remove(path("home/other.txt"));
      fs::remove_all(path("home/sub"));
      ojson x = runJob(
          "TdrExtract",
          ojson::array(
              {{{"archive", archive.string()}, {"dest", str(into)}, {"conflict", conflict}}}));
      EXPECT_EQ(readFile(archive), bytes);
      // A tarball refuses 自动重命名 for a reason of its own, before anything is written.
      if (std::string(conflict) == "rename") {
        EXPECT_EQ(x["status"], "failed") << toJsonText(x);
        continue;
      }
      EXPECT_EQ(x["status"], "done") << toJsonText(x);
      EXPECT_EQ(readFile(path("home/other.txt")), "other");
      EXPECT_EQ(readFile(path("home/sub/pack.tar.gz")), "the inner one");
    }
  }
  fs::remove_all(path("home/sub"));
  ojson below = runJob("TdrExtract", ojson::array({{{"archive", archive.string()},
                                                    {"dest", str("home")},
                                                    {"conflict", "overwrite"},
                                                    {"entries", {"sub"}},
                                                    {"base", "sub"}}}));
  EXPECT_EQ(below["status"], "done") << toJsonText(below);
  EXPECT_EQ(readFile(archive), bytes);
  EXPECT_FALSE(fs::exists(path("home/sub")));
}

// The 7zz processes this test program started and that still exist, with their states.
std::vector<char> ownArchivers() {
  std::vector<char> states;
  for (const std::string& pid : test::procIds()) {
    const std::string all = test::procStat(pid);
    size_t open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 > all.size())
      continue;
    std::istringstream rest(all.substr(close + 2));
    char state = 0;
    long ppid = 0;
    if (all.substr(open + 1, close - open - 1) == "7zz" && rest >> state >> ppid &&
        ppid == ::getpid() && state != 'Z')
      states.push_back(state);
  }
  return states;
}

TEST_F(Tarball, PauseStopsBothProcessesAndCancelLeavesNoArchiver) {
  writeRandomFile(path("big/r.bin"), 24 << 20);
  sevenZ({"a", "-ttar", str("fixtures/big.tar"), str("big")});
  sevenZ({"a", "-tgzip", "-mx1", str("big.tar.gz"), str("fixtures/big.tar")});
  for (bool cancel : {true, false}) {
    ojson started = call("TdrExtract", ojson::array({{{"archive", str("big.tar.gz")},
                                                      {"dest", str("out")},
                                                      {"password", ""},
                                                      {"overwrite", true}}}));
    ASSERT_EQ(started["code"], 0);
    const std::string id = started["task_id"];
    // Paused before its processes start, the job stops each one as it joins.
    ASSERT_EQ(app->tasks.TdrPauseTask(id)["code"], 0);
    std::vector<char> states;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((states = ownArchivers()) != std::vector<char>{'T', 'T'} &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(states, std::vector<char>({'T', 'T'}));
    if (cancel)
      app->tasks.TdrCancelTask(id);
    else
      app->tasks.TdrResumeTask(id);
    app->tasks.waitIdle();
    ojson t = task(id);
    EXPECT_TRUE(ownArchivers().empty());
    if (cancel) {
      EXPECT_EQ(t["status"], "failed") << toJsonText(t);
    } else {
      EXPECT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(fs::file_size(path("out/big/r.bin")), 24u << 20);
    }
  }
}

TEST_F(Tarball, AbandonedListingLeavesNoArchiver) {
  // bzip2 decompresses slowly, so the listing is still running when both processes are there.
  writeRandomFile(path("big/r.bin"), 8 << 20);
  sevenZ({"a", "-ttar", str("fixtures/big.tar"), str("big")});
  sevenZ({"a", "-tbzip2", "-mx1", str("big.tar.bz2"), str("fixtures/big.tar")});
  std::stop_source src;
  size_t seen = 0;
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((seen = ownArchivers().size()) < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    src.request_stop();
  });
  ojson r = ojson::parse(app->engine.TdrListArchive(str("big.tar.bz2"), "", src.get_token()).text);
  stopper.join();
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(r["msg"], "已取消") << toJsonText(r);
  EXPECT_TRUE(ownArchivers().empty());
}

// The page abandons a listing it no longer waits for: the listing answers at once and its
// processes are gone.
TEST_F(Tarball, ThePageAbandonsAListing) {
  writeRandomFile(path("big/r.bin"), 8 << 20);
  sevenZ({"a", "-ttar", str("fixtures/big.tar"), str("big")});
  sevenZ({"a", "-tbzip2", "-mx1", str("big.tar.bz2"), str("fixtures/big.tar")});
  EXPECT_EQ(call("TdrAbandonListing", ojson::array())["count"], 0);
  ojson listed;
  std::thread lister([&] {
    listed = call("TdrListArchiveView", ojson::array({str("big.tar.bz2"), "", ""}));
  });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ownArchivers().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ojson abandoned = call("TdrAbandonListing", ojson::array());
  lister.join();
  EXPECT_EQ(abandoned["count"], 1) << toJsonText(abandoned);
  EXPECT_EQ(abandoned["msg"], "已取消读取");
  EXPECT_EQ(listed["msg"], "已取消") << toJsonText(listed);
  EXPECT_TRUE(ownArchivers().empty());
  // Later listings are not touched by an earlier abandon.
  EXPECT_EQ(call("TdrListArchiveView", ojson::array({str("big.tar.bz2"), "", ""}))["code"], 0);
}

TEST_F(Tarball, PercentagesComeFromTheStreamsDecompression) {
  writeRandomFile(path("big/r.bin"), 8 << 20);
  sevenZ({"a", "-ttar", str("fixtures/big.tar"), str("big")});
  sevenZ({"a", "-tgzip", "-mx1", str("big.tar.gz"), str("fixtures/big.tar")});
  const ArchiveLayers layers = findLayers(app->engine, std::stop_token(), str("big.tar.gz"));
  ASSERT_EQ(layers.typeName(), "tar.gz");
  RunPlan plan;
  planTarballTest(layers, str("big.tar.gz"), std::nullopt, plan);
  ASSERT_EQ(plan.processes.size(), 2u);
  // A slow reader on the other side keeps the decompression running long enough to report.
  plan.processes[1].args = {"a", "-si", "-tgzip", "-mx9", "-bsp1", str("slow.gz")};
  std::vector<int> percents;
  RunWatch watch;
  watch.progress = [&](int p, std::string_view) { percents.push_back(p); };
  RunOutput r = app->engine.runPlan(std::stop_token(), plan, watch);
  ASSERT_TRUE(r.ok()) << r.failure << r.stderrText;
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0; }))
      << percents.size();
}

TEST_F(Tarball, FoldersCompressIntoStreamFormatsThroughATar) {
  writeFile(path("src/top.txt"), "top\n");
  for (std::string format : {"gzip", "xz", "bzip2"}) {
    const std::string ext = format == "gzip" ? "gz" : format == "bzip2" ? "bz2" : format;
    const fs::path target = path("out/x.tar." + ext);
    ojson t = compress({{"archive", target.string()},
                        {"sources", ojson::array({str("src/d"), str("src/top.txt")})},
                        {"format", format},
                        {"level", 5}});
    EXPECT_EQ(t["status"], "done") << format << toJsonText(t);
    ojson r = list(target);
    ASSERT_EQ(r["code"], 0) << format << toJsonText(r);
    std::vector<std::string> want = kTarEntries;
    want.push_back("top.txt");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(paths(r), want) << format;
    EXPECT_EQ(r["summary"]["type"], "tar." + ext);
  }
  // Adding to an existing tarball would replace its tar; it is refused and the tarball stays.
  ojson add = compress({{"archive", str("out/x.tar.gz")},
                        {"sources", ojson::array({str("src/top.txt"), str("src/d")})},
                        {"format", "gzip"},
                        {"update", "add"}});
  EXPECT_EQ(add["status"], "failed");
  EXPECT_EQ(add["error"], "无法向已有的压缩流归档（如 .tar.gz）添加文件，请选择“替换原归档”");
  EXPECT_EQ(paths(list(path("out/x.tar.gz"))).size(), 5u);
  ojson replaced = compress({{"archive", str("out/x.tar.gz")},
                             {"sources", ojson::array({str("src/d")})},
                             {"format", "gzip"},
                             {"update", "replace"}});
  EXPECT_EQ(replaced["status"], "done") << toJsonText(replaced);
  EXPECT_EQ(paths(list(path("out/x.tar.gz"))), kTarEntries);
  // One regular file goes into the stream as it is.
  ojson one = compress({{"archive", str("out/top.txt.gz")},
                        {"sources", ojson::array({str("src/top.txt")})},
                        {"format", "gzip"}});
  EXPECT_EQ(one["status"], "done") << toJsonText(one);
  EXPECT_EQ(paths(list(path("out/top.txt.gz"))), std::vector<std::string>{"top.txt"});
}

TEST_F(Tarball, EitherSideFailingFailsTheCompressAndLeavesNoTemporary) {
  // The stream side refuses a format this archiver can't write while the tar side succeeds
  // (the runner's own tests fail each side in turn); zstd's own program would write it.
  hideStreamPrograms();
  ojson t = compress({{"archive", str("out/x.tar.zst")},
                      {"sources", ojson::array({str("src/d")})},
                      {"format", "zst"}});
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_EQ(t["error"], "所选格式不支持这种压缩方法或参数 (E_NOTIMPL : Not implemented)");
  fs::create_directories(path("out"));
  for (const auto& e : fs::directory_iterator(path("out")))
    ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
}  // namespace tdr::test
