// Files on the command line: the command line read into them, and where the page shows them,
// with the real 7zz telling archives from other files it can open.
#include "app/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/jobs/commands.h"
#include "engine/read/archive_kind.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

TEST(CommandLine, ReadsOptionsAndFiles) {
  // Relative arguments are expected as full paths below this folder, so the table builds its
  // answers from it.
  const std::string cwd = fs::current_path().lexically_normal().string();
  // The options that only the web shell knows. Each takes the argument after it as its value.
  const std::string_view web[] = {"--port", "--dialog-answers"};
  struct Case {
    std::vector<std::string> args;
    bool withWebOptions;
    bool compress;
    std::vector<std::string> paths;
    // The web shell's options with their values, handed back untouched and in order for the shell
    // to read.
    std::vector<std::string> shellArgs;
  };
  // Options and files may come in either order. Paths are tidied by their text alone, so "/b/../c"
  // becomes "/c" although neither exists. A lone "-" is a file name, and a second "--" after the
  // first is one too.
  const std::vector<Case> cases = {
      {{}, false, false, {}, {}},
      {{"/a/x.7z"}, false, false, {"/a/x.7z"}, {}},
      {{"--compress", "/a", "/b/../c"}, false, true, {"/a", "/c"}, {}},
      {{"/a", "--compress"}, false, true, {"/a"}, {}},
      {{"rel/x.zip"}, false, false, {cwd + "/rel/x.zip"}, {}},
      // After "--" everything is a file, even what looks like an option.
      {{"--", "--compress", "-x", "--"},
       false,
       false,
       {cwd + "/--compress", cwd + "/-x", cwd + "/--"},
       {}},
      {{"--compress", "--", "--port"}, true, true, {cwd + "/--port"}, {}},
      {{"-"}, false, false, {cwd + "/-"}, {}},
      {{"--port", "0", "--dialog-answers", "/f", "/a.7z"},
       true,
       false,
       {"/a.7z"},
       {"--port", "0", "--dialog-answers", "/f"}},
      {{"/a.7z", "--port", "8080"}, true, false, {"/a.7z"}, {"--port", "8080"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Without the second argument no shell options are known, as for the window. A refusal comes
    // back as an error text in place of the result.
    auto cl = c.withWebOptions ? parseCommandLine(c.args, web) : parseCommandLine(c.args);
    ASSERT_TRUE(cl) << cl.error();
    EXPECT_EQ(cl->launch.compress, c.compress);
    EXPECT_EQ(cl->launch.paths, c.paths);
    EXPECT_EQ(cl->shellArgs, c.shellArgs);
    EXPECT_FALSE(cl->help);
  }
}

TEST(CommandLine, RefusesUnknownOptionsAndMissingValues) {
  const std::string_view web[] = {"--port"};
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An option must match whole: "--compress=yes" isn't read as --compress with a value, and the
  // message repeats the argument as it was typed.
  const std::vector<Case> cases = {
      {{"--frobnicate", "/a"}, "未知选项: --frobnicate"},
      {{"/a", "-c"}, "未知选项: -c"},
      {{"--compress=yes"}, "未知选项: --compress=yes"},
      // The web shell's options are unknown to the window.
      {{"--port", "1"}, "未知选项: --port"},
  };
  for (const auto& c : cases) {
    auto cl = parseCommandLine(c.args);
    ASSERT_FALSE(cl) << c.args[0];
    EXPECT_EQ(cl.error(), c.error);
  }
  // --port is the last argument here, so nothing is left to be its value.
  auto missingValue = parseCommandLine(std::vector<std::string>{"/a", "--port"}, web);
  ASSERT_FALSE(missingValue);
  EXPECT_EQ(missingValue.error(), "选项 --port 缺少参数");
  // Asking for help is a success with a flag set, not an error.
  auto help = parseCommandLine(std::vector<std::string>{"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
  // The program's own options come first and the ones shared by both shells follow.
  EXPECT_EQ(usageText("tandro-zip-web", "[--port N]"),
            "usage: tandro-zip-web [--port N] [--compress | --extract-here | --extract-to-folder "
            "| --compress-to 7z|zip] [--] [FILE...]");
}

TEST(CommandLine, ReadsOneActionWithItsFilesAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::string action;
    std::string format;
    std::vector<std::string> paths;
  };
  // --compress-to takes the next argument as its format. In the last case "7z" is that format,
  // "--" ends the options and "--x" is a file.
  const std::vector<Case> cases = {
      {{"--extract-here", "/a.7z", "/b.zip"}, "extract-here", "", {"/a.7z", "/b.zip"}},
      {{"/a.7z", "--extract-to-folder"}, "extract-to-folder", "", {"/a.7z"}},
      {{"--compress-to", "zip", "/d", "/e.txt"}, "compress-to", "zip", {"/d", "/e.txt"}},
      {{"--compress-to", "7z", "--", "--x"}, "compress-to", "7z", {"/--x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto cl = parseCommandLine(c.args);
    ASSERT_TRUE(cl) << cl.error();
    EXPECT_EQ(cl->launch.action, c.action);
    EXPECT_EQ(cl->launch.format, c.format);
    // Only the last part of each path is compared: "--x" is resolved against the current folder,
    // which the table doesn't know.
    std::vector<std::string> paths;
    for (const auto& p : cl->launch.paths) paths.push_back(fs::path(p).filename().string());
    std::vector<std::string> want;
    for (const auto& p : c.paths) want.push_back(fs::path(p).filename().string());
    EXPECT_EQ(paths, want);
  }
  // An action needs at least one file and there can be only one action. When two are given, the
  // message names the second, here --compress-to.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--extract-here"}, "选项 --extract-here 需要至少一个文件"},
      {{"--compress-to", "rar", "/a"}, "不支持的压缩格式: rar（可选 7z 或 zip）"},
      {{"--compress-to"}, "选项 --compress-to 缺少参数"},
      {{"--extract-here", "--compress-to", "7z", "/a"}, "只能指定一个操作: --compress-to"},
  };
  for (const auto& [args, error] : refused) {
    auto cl = parseCommandLine(args);
    ASSERT_FALSE(cl) << ::testing::PrintToString(args);
    EXPECT_EQ(cl.error(), error);
  }
}

// For most types the type alone decides, whatever the file is called. For "zip" the extension
// decides as well, in any case of letters: x.JAR is an archive, while x.docx, x.apk and a file
// named just "zip", which has no extension, are not. Types are compared whole, so "7zz" doesn't
// pass as "7z".
TEST(ArchiveTypes, AllowListAndZipExtensions) {
  struct Case {
    const char* type;
    const char* path;
    bool archive;
  };
  const Case cases[] = {
      {"7z", "/a/x.7z", true},         {"Ar", "/a/x.deb", true},       {"Rpm", "/a/x.rpm", true},
      {"Cab", "/a/x.cab", true},       {"Iso", "/a/x.iso", true},      {"zstd", "/a/x.zst", true},
      {"lzma", "/a/x.lzma", true},     {"Lzh", "/a/x.lzh", true},      {"zip", "/a/x.zip", true},
      {"zip", "/a/x.JAR", true},       {"zip", "/a/x.docx", false},    {"zip", "/a/x.apk", false},
      {"zip", "/a/zip", false},        {"ELF", "/a/x", false},         {"PE", "/a/x.exe", false},
      {"Compound", "/a/x.doc", false}, {"Hash", "/a/x.sha256", false}, {"Split", "/a/x.001", false},
      {"", "/a/x.7z", false},          {"7zz", "/a/x.7z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isArchiveType(c.type, c.path), c.archive) << c.type << " " << c.path;
  }
  // A name that begins with "-" stays a name.
  EXPECT_EQ(archiveKindArgs("-x.7z").back(), "./-x.7z");
}

// Archives and look-alikes made with the real archiver once for the whole suite.
class Placement : public test::RealEngine {
 protected:
  // GoogleTest calls this once, before the first test of the suite and without an object, so what
  // it makes has to live in a static member.
  static void SetUpTestSuite() {
    files = new test::TempDir;
    const fs::path d = files->path();
    test::writeFile(d / "src" / "a.txt", "hello\n");
    test::writeFile(d / "src" / "b.txt", std::string(5000, 'b'));
    // The inner parentheses make a chain such as "cp ... && cp ..." one command, so that the
    // redirection silences all of it. ASSERT leaves only this lambda: a failed command is reported
    // and the ones after it still run.
    auto run = [&](const std::string& cmd) {
      ASSERT_EQ(std::system(("cd '" + d.string() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()),
                0)
          << cmd;
    };
    run("7zz a -bd plain.7z src");
    // -mhe=on encrypts the list of names too, so this archive can't be listed without its
    // password. Its kind must be told all the same.
    run("7zz a -bd -mhe=on -psecret hidden-names.7z src");
    run("7zz a -bd -tzip z.zip src");
    // The same bytes under four names: if these are placed differently, only the name can be the
    // reason.
    run("cp z.zip report.docx && cp z.zip tool.jar && cp z.zip noextension && cp z.zip UPPER.ZIP");
    run("tar czf t.tar.gz src && tar cf plain.tar src");
    run("7zz a -bd -txz one.xz src/b.txt");
    run("cp /bin/true program");
    // -v2k cuts the archive into volumes of 2 KB, and the first one is split.7z.001.
    run("7zz a -bd -v2k split.7z src && cp src/a.txt notes.txt");
  }
  // The static pointer has no owner that would delete it, and the temporary folder goes with the
  // object.
  static void TearDownTestSuite() {
    delete files;
    files = nullptr;
  }
  // Names a file of the shared set, which the tests only read. What a test makes for itself goes
  // under its own tmp, by way of str().
  static std::string f(const std::string& name) { return (files->path() / name).string(); }

  // Asks the classifier directly with the test's engine, past the JSON call that the page uses.
  ojson place(const std::vector<std::string>& paths, bool compress = false) {
    return classifyPaths(app->engine, paths, compress);
  }

  static test::TempDir* files;
};
test::TempDir* Placement::files = nullptr;

TEST_F(Placement, OneArchiveGoesToExtractEverythingElseToCompress) {
  struct Case {
    std::string name;
    bool archive;
  };
  // one.xz holds a single file and is still an archive. report.docx, noextension and z.zip have
  // the same content, yet only z.zip opens for extraction.
  const std::vector<Case> cases = {
      {"plain.7z", true},     {"hidden-names.7z", true},
      {"z.zip", true},        {"UPPER.ZIP", true},
      {"tool.jar", true},     {"t.tar.gz", true},
      {"plain.tar", true},    {"one.xz", true},
      {"split.7z.001", true}, {"report.docx", false},
      {"noextension", false}, {"program", false},
      {"notes.txt", false},   {"src", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ojson r = place({f(c.name)});
    EXPECT_EQ(r["code"], 0);
    // Exactly one of "archive" and "sources" is filled, and the view says which.
    if (c.archive) {
      EXPECT_EQ(r["view"], "extract");
      EXPECT_EQ(r["archive"], f(c.name));
      EXPECT_EQ(r["sources"], ojson::array());
    } else {
      EXPECT_EQ(r["view"], "compress");
      EXPECT_EQ(r["archive"], "");
      EXPECT_EQ(r["sources"], ojson::array({f(c.name)}));
    }
    EXPECT_EQ(r["missing"], ojson::array());
  }
}

TEST_F(Placement, SeveralFilesCompressAndMissingOnesAreNamed) {
  // Three paths but two files: the repeated one is dropped and the order of first appearance
  // stays. Several archives together are something to compress, not to extract.
  ojson r = place({f("plain.7z"), f("z.zip"), f("plain.7z")});
  EXPECT_EQ(r["view"], "compress");
  EXPECT_EQ(r["sources"], ojson::array({f("plain.7z"), f("z.zip")}));

  // The same file on its own would open for extraction; the compress flag outweighs its kind.
  r = place({f("plain.7z")}, /*compress=*/true);
  EXPECT_EQ(r["view"], "compress");
  EXPECT_EQ(r["sources"], ojson::array({f("plain.7z")}));

  // A missing file beside one archive: the archive still opens, the missing one is named.
  r = place({f("gone.7z"), f("plain.7z")});
  EXPECT_EQ(r["view"], "extract");
  EXPECT_EQ(r["archive"], f("plain.7z"));
  EXPECT_EQ(r["missing"], ojson::array({f("gone.7z")}));

  // With nothing left to show, the view is empty but the answer is still a success. The missing
  // paths come back as they were given, with the "/" at the end.
  r = place({f("gone.7z"), "/no/such/folder/"});
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["view"], "");
  EXPECT_EQ(r["missing"], ojson::array({f("gone.7z"), "/no/such/folder/"}));
}

TEST_F(Placement, UnreadableFoldersAreNamedNotUsed) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(tmp / "locked");
  fs::permissions(tmp / "locked", fs::perms::none);
  ojson r = place({str("locked"), f("src")});
  // Given back before the checks, so that the folder can be removed afterwards whatever they find.
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  // A folder that exists but can't be read has a list of its own, and the other path is still
  // used.
  EXPECT_EQ(r["unreadable"], ojson::array({str("locked")}));
  EXPECT_EQ(r["sources"], ojson::array({f("src")}));
}

TEST_F(Placement, LaunchFilesAreAnsweredOnce) {
  // The fields are the compress flag and the paths. This is the same single archive that place()
  // sends to the extract view.
  app->setLaunchFiles({false, {f("plain.7z")}});
  ojson first = call("TdrTakeLaunchFiles", ojson::array());
  EXPECT_EQ(first["view"], "extract");
  EXPECT_EQ(first["archive"], f("plain.7z"));
  // The first call emptied the launch files. A later one is still a success, with an empty view,
  // so a page that asks again doesn't open the archive a second time.
  ojson second = call("TdrTakeLaunchFiles", ojson::array());
  EXPECT_EQ(second["code"], 0);
  EXPECT_EQ(second["view"], "");
  EXPECT_EQ(second["archive"], "");
  EXPECT_EQ(second["sources"], ojson::array());

  // The outer array is the list of arguments and the inner one is the single argument, the paths.
  ojson dropped = call("TdrClassifyFiles", ojson::array({ojson::array({f("src")})}));
  EXPECT_EQ(dropped["view"], "compress");
  // Unlike launch files that were already taken, an empty list given by the caller is an error.
  ojson none = call("TdrClassifyFiles", ojson::array({ojson::array()}));
  EXPECT_EQ(none["code"], -1);
  EXPECT_EQ(none["msg"], "请选择文件");
}

// Many pages racing for the launch files: exactly one gets them.
TEST_F(Placement, ConcurrentTakersGetTheFilesOnce) {
  // With the compress flag set, the view of the one taker is "compress" and that of the others is
  // empty, so counting that view counts the takers.
  app->setLaunchFiles({true, {f("src"), f("notes.txt")}});
  // Raised by several threads at once, hence atomic. It is checked after the joins, when no thread
  // can still change it.
  std::atomic<int> withFiles{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < 8; ++i) {
    pages.emplace_back([&] {
      CallOutcome out = app->call("TdrTakeLaunchFiles", "[]");
      if (out.result["view"] == "compress") ++withFiles;
    });
  }
  for (auto& t : pages) t.join();
  EXPECT_EQ(withFiles.load(), 1);
}

// What the engine reports as used reaches the recent archives: a listing, a compress and an
// extract that succeed; not a failed listing, and not a test.
TEST_F(Placement, SuccessfulListingsAndJobsAreRecent) {
  // Reads the list through the same call as the page, in the order given. The checks below rely on
  // the newest being first.
  auto recent = [&] {
    std::vector<std::string> out;
    const ojson answer = call("TdrRecentArchives", ojson::array());
    for (const auto& a : answer["archives"]) out.push_back(a["path"]);
    return out;
  };
  EXPECT_EQ(call("TdrListArchive", ojson::array({f("plain.7z"), ""}))["code"], 0);
  // notes.txt isn't an archive, so its listing fails and the list below still holds plain.7z
  // alone.
  EXPECT_NE(call("TdrListArchive", ojson::array({f("notes.txt"), ""}))["code"], 0);
  EXPECT_EQ(recent(), std::vector<std::string>{f("plain.7z")});

  ojson req = ojson::object();
  req["archive"] = str("made.7z");
  req["sources"] = ojson::array({f("src")});
  req["format"] = "7z";
  EXPECT_EQ(compress(req)["status"], "done");
  // What counts is the archive that was made, not the sources it was made from.
  EXPECT_EQ(recent(), (std::vector<std::string>{str("made.7z"), f("plain.7z")}));

  EXPECT_EQ(runJob("TdrTestArchive", ojson::array({f("z.zip"), ""}))["status"], "done");
  ojson ex = ojson::object();
  ex["archive"] = f("z.zip");
  ex["dest"] = str("out");
  EXPECT_EQ(runJob("TdrExtract", ojson::array({ex}))["status"], "done");
  // The extracted archive moves in front: the list is now z.zip, made.7z, plain.7z, each of them
  // once.
  EXPECT_EQ(recent(), (std::vector<std::string>{f("z.zip"), str("made.7z"), f("plain.7z")}));

  ojson removed = call("TdrRemoveRecent", ojson::array({str("made.7z")}));
  // The removal answers with the list that remains: three less one.
  EXPECT_EQ(removed["archives"].size(), 2u);
  EXPECT_EQ(call("TdrRemoveRecent", ojson::array({""}))["code"], -1);
}

// The command line's actions, with the real archiver: each archive its task, the missing files
// named, and the compressed archive beside the first source under a free name.
class LaunchAction : public test::RealEngine {
 protected:
  // The call starts the tasks and answers at once. Waiting until they are idle means that a status
  // asked for afterwards is final, while the statuses inside r may be older.
  ojson take(LaunchFiles files) {
    app->setLaunchFiles(std::move(files));
    ojson r = call("TdrTakeLaunchFiles", ojson::array());
    app->tasks.waitIdle();
    return r;
  }
  // Each task is asked for again by its id, because the answer in r was made before the tasks
  // ended.
  void expectAllDone(const ojson& r, size_t count) {
    ASSERT_EQ(r["tasks"].size(), count) << toJsonText(r);
    for (const auto& t : r["tasks"])
      EXPECT_EQ(task(t["id"])["status"], "done") << toJsonText(task(t["id"]));
  }
};

TEST_F(LaunchAction, ExtractionsGoWhereTheirActionSaysAndMissingFilesAreNamed) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  test::writeFile(path("src/a.txt"), "a");
  test::writeFile(path("src/b.txt"), "b");
  // loose.7z has two files at its top level, while one.zip below has a single folder, src. The
  // difference decides where extract-to-folder puts them.
  ASSERT_EQ(compress({{"archive", str("w/loose.7z")},
                      {"sources", {str("src/a.txt"), str("src/b.txt")}}})["status"],
            "done");
  ASSERT_EQ(
      compress(
          {{"archive", str("w/one.zip")}, {"format", "zip"}, {"sources", {str("src")}}})["status"],
      "done");

  ojson r = take(
      {false, {str("w/loose.7z"), str("w/gone.7z"), str("w/one.zip")}, "extract-to-folder", ""});
  // The missing archive is named among the failures and doesn't stop the others: three paths give
  // two tasks.
  EXPECT_EQ(r["view"], "action");
  EXPECT_EQ(r["failures"], ojson::array({"找不到文件: " + str("w/gone.7z")}));
  expectAllDone(r, 2);
  // Loose files are gathered in a new folder named after the archive. one.zip already has a folder
  // of its own around everything, so it comes out as w/src and not as w/one/src.
  EXPECT_EQ(test::readFile(path("w/loose/a.txt")), "a");
  EXPECT_EQ(test::readFile(path("w/src/b.txt")), "b");

  fs::remove_all(path("w/src"));
  // Stands in the way of the a.txt inside loose.7z, which extract-here writes straight into w.
  test::writeFile(path("w/a.txt"), "kept");
  // A second start of the program, with a run folder of its own. The new App has to be told again
  // where the archiver is.
  app = std::make_unique<App>((tmp / "run2").string());
  app->updateConfig([](AppConfig& c) { c.EngineDir = test::realEngineDir(); });
  r = take({false, {str("w/loose.7z")}, "extract-here", ""});
  expectAllDone(r, 1);
  // Beside the archive, and what was there keeps its place.
  EXPECT_EQ(test::readFile(path("w/a.txt")), "kept");
  // b.txt was free and is written, so one file in the way holds back neither the rest nor the
  // "done" status.
  EXPECT_EQ(test::readFile(path("w/b.txt")), "b");
}

TEST_F(LaunchAction, CompressToWritesOneArchiveNamedAfterTheFirstItem) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  test::writeFile(path("w/photos/p.txt"), "p");
  test::writeFile(path("w/notes.v2.txt"), "n");
  // Only the last extension is replaced, so "notes.v2" stays whole.
  EXPECT_EQ(compressTarget({str("w/notes.v2.txt")}, "zip"), str("w/notes.v2.zip"));
  // The "/" at the end is dropped first; otherwise the last part of the path, and with it the
  // archive's name, would be empty.
  EXPECT_EQ(compressTarget({str("w/photos/")}, "7z"), str("w/photos.7z"));

  ojson r = take({false, {str("w/photos"), str("w/notes.v2.txt")}, "compress-to", "7z"});
  EXPECT_EQ(r["format"], "7z");
  expectAllDone(r, 1);
  const ojson listing = call("TdrListArchive", ojson::array({str("w/photos.7z"), ""}));
  // Both sources are in the one archive, each under its own name and without the "w/" they were
  // taken from.
  EXPECT_EQ(listedPaths(listing),
            (std::vector<std::string>{"notes.v2.txt", "photos", "photos/p.txt"}));
  // The name is taken now: the next one takes a number.
  EXPECT_EQ(compressTarget({str("w/photos")}, "7z"), str("w/photos (2).7z"));
}

// An encrypted archive from the file manager: nothing is written and no folder stays, the task
// says the password is needed, and it carries what it was started with, so that the page starts
// it again with the password into the same place.
TEST_F(LaunchAction, AnEncryptedArchiveWritesNothingAndCanStartAgainWithThePassword) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  test::writeFile(path("src/readme.md"), "the archive's");
  test::writeFile(path("src/b.txt"), "b");
  ASSERT_EQ(compress({{"archive", str("w/pw.zip")},
                      {"format", "zip"},
                      {"password", "pw"},
                      {"sources", {str("src/readme.md"), str("src/b.txt")}}})["status"],
            "done");
  // Has the same name as a file in the archive, so an extraction that overwrites before it notices
  // the missing password would be seen.
  test::writeFile(path("w/readme.md"), "PRECIOUS USER DATA");
  for (const char* action : {"extract-here", "extract-to-folder"}) {
    SCOPED_TRACE(action);
    // The files of a start are taken once: each action is a start of its own.
    app = std::make_unique<App>((tmp / (std::string("run-") + action)).string());
    app->updateConfig([](AppConfig& c) { c.EngineDir = test::realEngineDir(); });
    // No password is given anywhere, as when the file manager starts the program.
    ojson r = take({false, {str("w/pw.zip")}, action, ""});
    ASSERT_EQ(r["tasks"].size(), 1u) << toJsonText(r);
    const ojson t = r["tasks"][0];
    EXPECT_EQ(task(t["id"])["status"], "failed");
    EXPECT_EQ(task(t["id"])["error"], "此归档已加密，需要输入密码");
    EXPECT_EQ(test::readFile(path("w/readme.md")), "PRECIOUS USER DATA");
    // b.txt had nothing in its way, so an extraction that began would have left it here, or a
    // folder "pw" for extract-to-folder.
    EXPECT_FALSE(fs::exists(path("w/b.txt")));
    EXPECT_FALSE(fs::exists(path("w/pw")));
    EXPECT_EQ(t["archive"], str("w/pw.zip"));
    // The destination is the archive's own folder for both actions. Only "place" differs: "folder"
    // asks for a folder of its own, and empty means straight into the destination.
    EXPECT_EQ(t["dest"], str("w"));
    EXPECT_EQ(t["conflict"], "skip");
    EXPECT_EQ(t["place"], std::string(action) == "extract-here" ? "" : "folder");
  }
  // Started again as the page does, with the password.
  ojson again = runJob("TdrExtract", ojson::array({{{"archive", str("w/pw.zip")},
                                                    {"dest", str("w")},
                                                    {"password", "pw"},
                                                    {"conflict", "skip"},
                                                    {"place", "folder"}}}));
  EXPECT_EQ(again["status"], "done") << toJsonText(again);
  // The two loose files go into the folder "pw", so the archive's readme.md never meets the one in
  // w, and both can be checked.
  EXPECT_EQ(test::readFile(path("w/pw/readme.md")), "the archive's");
  EXPECT_EQ(test::readFile(path("w/readme.md")), "PRECIOUS USER DATA");
}

}  // namespace
}  // namespace tdr
