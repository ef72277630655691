// Opening one file of an archive: the private copy, what is refused, and the clearing of
// folders left by ended processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/engine/real/legacy_zip.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"
#include "tests/support/recording_shell.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class OpenEntry : public test::RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    // A recording opener on an otherwise plain search path, and a runtime folder of our own.
    fs::create_directories(path("bin"));
    writeFile(path("bin/xdg-open"), "#!/bin/sh\nprintf '%s' \"$*\" > '" + str("opened") + "'\n");
    ::chmod(str("bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (str("bin") + ":/usr/bin:/bin").c_str(), 1);
    fs::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", str("runtime").c_str(), 1);
    test::writeLegacyZip(path("a.zip"), {{"docs/", ""},
                                         {"docs/readme.txt", "hello"},
                                         {"\xD6\xD0\xCE\xC4.txt", "gbk"},
                                         {"run.sh", "#!/bin/sh\necho hi\n"},
                                         {"prog", std::string("\x7F"
                                                              "ELF\x02\x01\x01",
                                                              7)},
                                         {"start.desktop", "[Desktop Entry]\n"},
                                         {"Start.DESKTOP.txt", "fine"},
                                         {"elf.txt", std::string("\x7F"
                                                                 "ELF\x02\x01",
                                                                 6)},
                                         {"setup.pdf", "MZ\x90\x00"},
                                         {"-q\"uote.txt", "dash"}});
  }

  ojson open(const std::string& entry) {
    return call("TdrOpenEntry", ojson::array({str("a.zip"), "", entry}));
  }

  std::string opened(const std::string& want) {
    for (int i = 0; i < 1000 && readFile(path("opened")) != want; ++i) ::usleep(10000);
    return readFile(path("opened"));
  }

  test::EnvGuard pathVar{"PATH"};
  test::EnvGuard runtime{"XDG_RUNTIME_DIR"};
};

TEST_F(OpenEntry, OpensAReadOnlyCopyInAPrivateFolder) {
  const fs::path own = path("runtime") / ("tandro-open-" + std::to_string(::getpid()));
  struct Case {
    std::string entry, file, data;
  };
  for (const Case& c :
       {Case{"docs/readme.txt", "readme.txt", "hello"}, Case{"中文.txt", "中文.txt", "gbk"},
        Case{"Start.DESKTOP.txt", "Start.DESKTOP.txt", "fine"},
        Case{"-q\"uote.txt", "-q\"uote.txt", "dash"}}) {
    ojson r = open(c.entry);
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    // A zip takes changes back: the copy can be written, and is watched.
    EXPECT_EQ(r["msg"], "已打开: " + c.file + "（保存修改后可更新到归档）");
    const fs::path copy = r["path"].get<std::string>();
    EXPECT_EQ(copy.filename(), c.file);
    EXPECT_EQ(copy.parent_path().parent_path(), own);
    EXPECT_EQ(readFile(copy), c.data);
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_EQ(opened(copy.string()), copy.string());
  }
}

TEST_F(OpenEntry, RefusesProgramsDesktopEntriesFoldersAndMissingNames) {
  struct Case {
    std::string entry, msg;
  };
  const std::vector<Case> cases = {
      {"run.sh", "此类文件请先解压再打开: run.sh"},
      {"prog", "此类文件请先解压再打开: prog"},
      {"start.desktop", "此类文件请先解压再打开: start.desktop"},
      // A program under a document's name is found by its first bytes.
      {"elf.txt", "此类文件请先解压再打开: elf.txt"},
      {"setup.pdf", "此类文件请先解压再打开: setup.pdf"},
      {"docs", "不能直接打开文件夹: docs"},
      {"nope.txt", "归档中没有: nope.txt"},
  };
  for (const auto& c : cases) {
    ojson r = open(c.entry);
    EXPECT_EQ(r["code"], -1) << c.entry;
    EXPECT_EQ(r["msg"], c.msg);
  }
  // Nothing reached the opener, and no copy of a refused file is left.
  EXPECT_FALSE(fs::exists(path("opened")));
  const fs::path own = path("runtime") / ("tandro-open-" + std::to_string(::getpid()));
  if (fs::exists(own)) {
    EXPECT_TRUE(fs::is_empty(own));
  }
}

TEST_F(OpenEntry, AFileOfATarballOpensThroughItsStream) {
  writeFile(path("tsrc/docs/读我.txt"), "tar 你好");
  writeFile(path("tsrc/run.sh"), "#!/bin/sh\necho hi\n");
  writeFile(path("tsrc/elf.txt"), std::string("\x7F"
                                              "ELF\x02\x01",
                                              6));
  const fs::path own = path("runtime") / ("tandro-open-" + std::to_string(::getpid()));
  for (const std::string format : {"gzip", "xz"}) {
    const std::string archive = str(format == "gzip" ? "t.tar.gz" : "t.tar.xz");
    SCOPED_TRACE(archive);
    ojson c = compress({{"archive", archive}, {"sources", {str("tsrc")}}, {"format", format}});
    ASSERT_EQ(c["status"], "done") << toJsonText(c);
    auto openIn = [&](const std::string& entry) {
      return call("TdrOpenEntry", ojson::array({archive, "", entry}));
    };

    ojson r = openIn("tsrc/docs/读我.txt");
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    EXPECT_EQ(r["msg"], "已打开: 读我.txt（修改不会写回归档）");
    const fs::path copy = r["path"].get<std::string>();
    EXPECT_EQ(copy.filename(), "读我.txt");
    EXPECT_EQ(copy.parent_path().parent_path(), own);
    EXPECT_EQ(readFile(copy), "tar 你好");
    EXPECT_EQ(modeOf(copy), 0400u);
    EXPECT_EQ(opened(copy.string()), copy.string());

    struct Refused {
      std::string entry, msg;
    };
    for (const Refused& x : std::vector<Refused>{
             {"tsrc/run.sh", "此类文件请先解压再打开: run.sh"},
             {"tsrc/elf.txt", "此类文件请先解压再打开: elf.txt"},
             {"tsrc/docs", "不能直接打开文件夹: tsrc/docs"},
             {"tsrc/nope.txt", "归档中没有: tsrc/nope.txt"},
         }) {
      ojson no = openIn(x.entry);
      EXPECT_EQ(no["code"], -1) << x.entry;
      EXPECT_EQ(no["msg"], x.msg) << toJsonText(no);
    }
  }
  // Only the opened copies are left: one folder each, holding just the file.
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(own)) {
    ++folders;
    std::vector<std::string> names;
    for (const auto& f : fs::recursive_directory_iterator(e.path()))
      names.push_back(f.path().lexically_relative(e.path()).string());
    EXPECT_EQ(names, std::vector<std::string>{"读我.txt"}) << e.path();
  }
  EXPECT_EQ(folders, 2u);
}

TEST_F(OpenEntry, WithoutARuntimeFolderTheRunDirectoryHoldsTheCopies) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ojson r = open("docs/readme.txt");
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  EXPECT_EQ(fs::path(r["path"].get<std::string>()).parent_path().parent_path(),
            fs::path(app->runDir()) / ("tandro-open-" + std::to_string(::getpid())));
}

TEST_F(OpenEntry, StartUpRemovesOnlyFoldersOfEndedProcesses) {
  // The id of a process that has ended (and been reaped).
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const fs::path stale = path("runtime") / ("tandro-open-" + std::to_string(child));
  const fs::path live = path("runtime") / ("tandro-open-" + std::to_string(::getppid()));
  const fs::path other = path("runtime") / "tandro-open-notapid";
  writeFile(stale / "x/old.txt", "old");
  ::chmod((stale / "x/old.txt").c_str(), 0400);
  writeFile(live / "x/in-use.txt", "in use");
  fs::create_directories(other);
  app->startup(std::make_shared<test::RecordingShell>());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live / "x/in-use.txt"));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

// A tarball's member whose stored name climbs ("../x.txt") opens from where the tar side wrote
// it, below the opening's own folder, instead of being said to be missing.
TEST_F(OpenEntry, ATarballMemberThatClimbsIsNotSaidToBeMissing) {
  writeFile(path("make.py"),
            "import sys, tarfile, io\n"
            "t = tarfile.open(sys.argv[1], 'w:gz')\n"
            "for n in ['../up.txt', 'a/../../b.txt', 'ok.txt']:\n"
            "  i = tarfile.TarInfo(n); i.size = 2; t.addfile(i, io.BytesIO(b'hi'))\n"
            "t.close()\n");
  const std::string archive = str("climb.tar.gz");
  ASSERT_EQ(std::system(("python3 '" + str("make.py") + "' '" + archive + "'").c_str()), 0);
  for (const std::string entry : {"../up.txt", "a/../../b.txt"}) {
    SCOPED_TRACE(entry);
    // Written below the opening's own folder by the parts the archiver keeps, and found there.
    const ojson r = call("TdrOpenEntry", ojson::array({archive, "", entry}));
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    EXPECT_EQ(readFile(r.value("path", "")), "hi");
    EXPECT_FALSE(fs::exists(tmp.path() / "up.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "b.txt"));
  }
  const ojson ok = call("TdrOpenEntry", ojson::array({archive, "", "ok.txt"}));
  ASSERT_EQ(ok["code"], 0) << toJsonText(ok);
  EXPECT_EQ(readFile(ok.value("path", "")), "hi");
}

}  // namespace
}  // namespace tdr
