// Changing archives in place with the real archiver: each change on 7z, zip and tar, what is
// refused, and that a change that fails or is cancelled leaves the archive as it was, byte for
// byte, with no file of its own left beside it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "engine/jobs/edit_archive.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Each string serves twice: as the format given to compress and as the extension of the archive
// x.<format>. A new entry must be valid as both, and every loop over this list then runs its
// checks on it.
const std::vector<std::string> kFormats = {"7z", "zip", "tar"};

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
  // Looks at one level only, but takes in folders and dot files, so a hidden leftover beside an
  // archive shows up. Directory order is unspecified, so the names are sorted before tests compare
  // them with fixed lists.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class EditArchive : public test::RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    // The src tree is what make() packs, and the new tree is what the add tests bring in. Each
    // file has its own text, so a content check can tell which file really ended up under a name.
    writeFile(path("src/a.txt"), "alpha");
    writeFile(path("src/docs/readme.txt"), "read me");
    writeFile(path("src/docs/sub/deep.txt"), "deep");
    writeFile(path("new/n.txt"), "new file");
    writeFile(path("new/extra/x.txt"), "extra");
    // A recording opener and a runtime folder of our own, for files opened from archives.
    writeFile(path("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
    ::chmod(str("bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (str("bin") + ":/usr/bin:/bin").c_str(), 1);
    fs::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", str("runtime").c_str(), 1);
  }

  // arc/x.<format> with a.txt, docs/readme.txt and docs/sub/deep.txt, read once by the page's
  // listing (as the browser does before any change).
  std::string make(const std::string& format, const std::string& dir = "arc") {
    // Takes a folder per archive so that a later namesIn() on it can expect exactly one name.
    // Sources are stored under their last path part: src/docs becomes docs, with readme.txt and
    // sub/deep.txt beneath it.
    fs::create_directories(path(dir));
    const std::string archive = str(dir + "/x." + format);
    ojson t = compress({{"archive", archive},
                        {"format", format},
                        {"sources", {str("src/a.txt"), str("src/docs")}}});
    // EXPECT is used because an ASSERT can only return from a void function, and this one returns
    // the archive's path.
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    listed(archive);
    return archive;
  }

  // The archive's files and folders as the listing shows them, sorted.
  std::vector<std::string> listed(const std::string& archive, const std::string& password = "") {
    return listedPaths(call("TdrListArchive", ojson::array({archive, password})));
  }

  // One file of the archive, as the archiver extracts it.
  std::string content(const std::string& archive, const std::string& entry) {
    // Runs the real 7zz directly, not the configured engine, so what is read doesn't depend on the
    // application or on a wrapper left by wrapEngine(). The folder is emptied first, or a file
    // from an earlier call could stand in for one the archive lacks. Giving -p and -y keeps 7zz
    // from stopping to ask for a password or about overwriting.
    const fs::path out = path("out");
    fs::remove_all(out);
    const std::string cmd = "'" + test::realEngineDir() + "/7zz' x -y -p- -o'" + out.string() +
                            "' '" + archive + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(out / entry);
  }

  ojson edit(const std::string& op, const ojson& args) { return runJob(op, args); }

  // A file of the archive opened, edited and put back through the page's questions.
  ojson openEditAndUpdate(const std::string& archive, const std::string& entry,
                          const std::string& text, const std::string& password = "") {
    // Goes the whole round: the entry is opened, the reply names the copy on disk, the copy is
    // overwritten, the next TdrEditedFiles must report it, and the answer "update" starts the
    // change. The returned value is the task of that last step, so callers check it as they do for
    // any other change.
    ojson opened = call("TdrOpenEntry", ojson::array({archive, password, entry}));
    EXPECT_EQ(opened["code"], 0) << toJsonText(opened);
    const std::string copy = opened.value("path", "");
    writeFile(copy, text);
    const ojson edited = call("TdrEditedFiles", ojson::array());
    EXPECT_EQ(edited["files"].size(), 1u) << toJsonText(edited);
    // Without this return, the indexing below would read an element that isn't there, since EXPECT
    // alone doesn't stop the function.
    if (edited["files"].size() != 1) return edited;
    EXPECT_EQ(edited["files"][0]["entry"], entry);
    EXPECT_EQ(edited["files"][0]["archive"], archive);
    return edit("TdrAnswerEdit", ojson::array({copy, "update"}));
  }

  // Every change once, each started through the page's operations on a fresh archive.
  struct Change {
    // Used in trace messages and as part of the folder name, so it must be unique in the list and
    // valid in a path.
    std::string name;
    // Receives the fixture as an argument because changes() is static and its lambdas have no test
    // object to capture.
    std::function<ojson(EditArchive&, const std::string& archive)> run;
  };
  // The order matters: EachChangeOnEachFormat pairs this list with its expectations by index. Each
  // change needs its own archive, since delete and rename take away the docs folder that the
  // others work on.
  static std::vector<Change> changes() {
    return {
        {"add",
         [](EditArchive& t, const std::string& a) {
           // The arguments are the archive, the password, the folder inside the archive and the
           // sources. With docs as the folder, new/n.txt becomes docs/n.txt and new/extra brings
           // in docs/extra/x.txt.
           return t.edit("TdrArchiveAdd",
                         ojson::array({a, "", "docs", {t.str("new/n.txt"), t.str("new/extra")}}));
         }},
        {"delete",
         [](EditArchive& t, const std::string& a) {
           return t.edit("TdrArchiveDelete", ojson::array({a, "", {"docs"}}));
         }},
        {"rename",
         [](EditArchive& t, const std::string& a) {
           return t.edit("TdrArchiveRename", ojson::array({a, "", "docs", "papers"}));
         }},
        {"mkdir",
         [](EditArchive& t, const std::string& a) {
           return t.edit("TdrArchiveNewFolder", ojson::array({a, "", "docs", "empty"}));
         }},
        {"update",
         [](EditArchive& t, const std::string& a) {
           return t.openEditAndUpdate(a, "docs/readme.txt", "edited");
         }},
    };
  }

  // An engine folder whose 7zz runs the real one, then for every change (a, d, rn) does
  // `after` instead of ending well.
  void wrapEngine(const std::string& after) {
    // The old name is removed before writing: if it were a link to the real archiver, writing
    // through it would overwrite that binary. The script runs the real 7zz first and then `after`,
    // so the new copy is complete by the time `after` starts. Commands other than a, d and rn,
    // such as listing and extracting, go straight to the real one. An `after` that returns falls
    // through to the last exec and runs the change again, so it must exit or outlast the test.
    fs::remove(path("eng/7zz"));
    writeFile(path("eng/7zz"), "#!/bin/sh\nREAL='" + test::realEngineDir() +
                                   "/7zz'\ncase \"$1\" in\n  a|d|rn) \"$REAL\" \"$@\"\n    " +
                                   after + "\n    ;;\nesac\nexec \"$REAL\" \"$@\"\n");
    ::chmod(str("eng/7zz").c_str(), 0755);
    useEngine(str("eng"));
  }
  // Changes the setting of the running application, so one test can build an archive with the real
  // engine and then switch to the wrapped one.
  void useEngine(const std::string& dir) {
    app->updateConfig([dir](AppConfig& c) { c.EngineDir = dir; });
  }

  // Both guards are members, so they are constructed with the fixture, before SetUp overwrites the
  // two variables.
  test::EnvGuard pathVar{"PATH"};
  test::EnvGuard runtime{"XDG_RUNTIME_DIR"};
};

TEST_F(EditArchive, EachChangeOnEachFormat) {
  struct Want {
    std::string change;
    // Full paths inside the archive, matched exactly. A moved entry needs both lists: it must be
    // found at its new path and be gone from the old one.
    std::vector<std::string> present, absent;
    std::string result;
  };
  // Rows follow the order of changes(). The count in a result is of the items chosen, not of the
  // entries touched: deleting docs reports 1 although the folder, its subfolder and two files go.
  const std::vector<Want> wants = {
      {"add",
       {"a.txt", "docs/readme.txt", "docs/sub/deep.txt", "docs/n.txt", "docs/extra/x.txt"},
       {"n.txt", "extra/x.txt"},
       "已添加 2 项到 docs"},
      {"delete",
       {"a.txt"},
       {"docs", "docs/readme.txt", "docs/sub", "docs/sub/deep.txt"},
       "已删除 1 项"},
      {"rename",
       {"a.txt", "papers/readme.txt", "papers/sub/deep.txt"},
       {"docs", "docs/readme.txt", "docs/sub/deep.txt"},
       "已重命名为: papers"},
      {"mkdir", {"a.txt", "docs/readme.txt", "docs/empty"}, {}, "已新建文件夹: empty"},
      {"update", {"a.txt", "docs/readme.txt", "docs/sub/deep.txt"}, {}, "已更新到归档: readme.txt"},
  };
  const auto all = changes();
  for (const auto& format : kFormats) {
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(format + " " + all[i].name);
      // Gives every format and change its own folder, for example arc-zip-add. The archives stay
      // there after the inner loop, and the content checks below open them again by the same
      // names.
      const std::string archive = make(format, "arc-" + format + "-" + all[i].name);
      const ojson t = all[i].run(*this, archive);
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], wants[i].result);
      const auto paths = listed(archive);
      for (const auto& p : wants[i].present)
        EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
      for (const auto& p : wants[i].absent)
        EXPECT_EQ(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
      // Nothing of the change is left beside the archive.
      EXPECT_EQ(namesIn(fs::path(archive).parent_path()), std::vector<std::string>{"x." + format});
    }
    // What the changes wrote reads back.
    const std::string dir = "arc-" + format + "-";
    // A listing only proves that names exist. These lines extract with the archiver itself to
    // prove that the data behind the names is right too.
    EXPECT_EQ(content(str(dir + "add/x." + format), "docs/n.txt"), "new file");
    EXPECT_EQ(content(str(dir + "add/x." + format), "docs/extra/x.txt"), "extra");
    EXPECT_EQ(content(str(dir + "rename/x." + format), "papers/sub/deep.txt"), "deep");
    EXPECT_EQ(content(str(dir + "update/x." + format), "docs/readme.txt"), "edited");
    // Updating one entry must leave the others alone, so an untouched file is read from the same
    // archive.
    EXPECT_EQ(content(str(dir + "update/x." + format), "a.txt"), "alpha");
  }
}

TEST_F(EditArchive, AddsToTheRootAndDeletingEverythingLeavesAnEmptyArchive) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = make(format, "root-" + format);
    // An empty folder argument means the root of the archive, which the result text calls 根目录. The
    // new file is therefore stored as n.txt with no folder before it.
    ojson t = edit("TdrArchiveAdd", ojson::array({archive, "", "", {str("new/n.txt")}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "已添加 1 项到 根目录");
    EXPECT_EQ(content(archive, "n.txt"), "new file");
    // These three names are all that is at the root by now: two from make() and the one just
    // added. Deleting them must end as a success with its own message, and the archive must still
    // be there to list.
    t = edit("TdrArchiveDelete", ojson::array({archive, "", {"a.txt", "docs", "n.txt"}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "已删除 3 项，归档现已为空");
    EXPECT_TRUE(listed(archive).empty());
  }
}

TEST_F(EditArchive, EncryptedArchivesKeepTheirPassword) {
  const std::string archive = str("enc/x.7z");
  fs::create_directories(path("enc"));
  // With enc_headers the names are encrypted as well as the data, so even listing needs the
  // password. Both changes below must keep that.
  ojson t = compress({{"archive", archive},
                      {"format", "7z"},
                      {"password", "pw"},
                      {"enc_headers", true},
                      {"sources", {str("src/a.txt"), str("src/docs")}}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  listed(archive, "pw");
  t = edit("TdrArchiveAdd", ojson::array({archive, "pw", "", {str("new/n.txt")}}));
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  // Runs on the archive the add has just rewritten, so the password has to survive one change to
  // serve the next.
  t = openEditAndUpdate(archive, "a.txt", "changed", "pw");
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  // The names stay hidden without the password, and the new and changed data is encrypted.
  ojson bare = call("TdrListArchive", ojson::array({archive, ""}));
  EXPECT_EQ(bare["code"], -1);
  EXPECT_EQ(bare["need_password"], true);
  const std::string cmd = "'" + test::realEngineDir() + "/7zz' x -y -ppw -o'" + str("pwout") +
                          "' '" + archive + "' >/dev/null 2>&1";
  // One extraction with the one password must yield both the added and the updated file, so
  // neither was stored under a different password.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readFile(path("pwout/n.txt")), "new file");
  EXPECT_EQ(readFile(path("pwout/a.txt")), "changed");
}

TEST_F(EditArchive, RefusesBadNamesAndWhatCantBeChanged) {
  const std::string archive = make("zip");
  // One copy of the bytes serves the whole table: none of the refusals may alter the archive, so
  // it is compared once at the end.
  const std::string original = readFile(archive);
  // A read-only format, a volume set and a read-only file.
  fs::create_directories(path("ro"));
  ASSERT_EQ(std::system(("'" + test::realEngineDir() + "/7zz' a -tgzip '" + str("ro/a.txt.gz") +
                         "' '" + str("src/a.txt") + "' >/dev/null")
                            .c_str()),
            0);
  // The content is no archive at all, so the refusal expected for it has to come from the name of
  // the volume.
  writeFile(path("ro/set.7z.001"), "x");
  // Has the same last name as new/n.txt, so adding both to one folder would give two entries
  // called n.txt.
  writeFile(path("other/n.txt"), "other");
  // A byte copy of a good zip that does hold a.txt, so neither the content nor the chosen entry
  // gives a reason to refuse: only the file's mode does.
  writeFile(path("ro/locked.zip"), original);
  ::chmod(str("ro/locked.zip").c_str(), 0444);
  struct Case {
    std::string op;
    ojson args;
    std::string msg;  // the answer's, or the task's when the refusal needs the archive read
  };
  // A new name is compared with its siblings, not with the whole archive: docs/readme.txt can't
  // become sub because docs/sub exists. The archive lies in arc, so adding that folder would take
  // the archive into itself.
  const std::vector<Case> cases = {
      {"TdrArchiveRename", {archive, "", "a.txt", "b/c.txt"}, "名称不能包含“/”或“\\”"},
      {"TdrArchiveRename", {archive, "", "a.txt", ""}, "请输入名称"},
      {"TdrArchiveRename", {archive, "", "a.txt", ".."}, "名称不能是“.”或“..”"},
      {"TdrArchiveRename", {archive, "", "a.txt", "docs"}, "已存在同名的项: docs"},
      {"TdrArchiveRename", {archive, "", "docs/readme.txt", "sub"}, "已存在同名的项: sub"},
      {"TdrArchiveRename", {archive, "", "nope.txt", "b.txt"}, "归档中没有: nope.txt"},
      {"TdrArchiveNewFolder", {archive, "", "", "a.txt"}, "已存在同名的项: a.txt"},
      {"TdrArchiveNewFolder", {archive, "", "nowhere", "f"}, "归档中没有文件夹: nowhere"},
      {"TdrArchiveDelete", {archive, "", ojson::array()}, "请选择要删除的项"},
      {"TdrArchiveDelete", {archive, "", {"nope"}}, "归档中没有: nope"},
      {"TdrArchiveAdd", {archive, "", "", {archive}}, "不能把归档自身添加到归档中"},
      {"TdrArchiveAdd",
       {archive, "", "", {str("arc")}},
       "不能添加包含归档自身的文件夹: " + str("arc")},
      {"TdrArchiveAdd", {archive, "", "", {str("missing")}}, "找不到源文件: " + str("missing")},
      {"TdrArchiveAdd",
       {archive, "", "", {str("new/n.txt"), str("other/n.txt")}},
       "不能同时添加两个同名的项: n.txt"},
      {"TdrArchiveDelete",
       {str("ro/a.txt.gz"), "", {"a.txt"}},
       "此格式（gzip）的归档不能修改，只能读取和解压"},
      {"TdrArchiveDelete",
       {str("ro/set.7z.001"), "", {"a.txt"}},
       "分卷归档不能修改（7-Zip 不能更新分卷归档）"},
      {"TdrArchiveDelete", {str("ro/locked.zip"), "", {"a.txt"}}, "归档是只读文件，不能修改"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toJsonText(c.args));
    ojson r = call(c.op, c.args);
    // A refusal can come in two ways. A non-zero code means that no task was started and msg holds
    // the reason. Code 0 means that a task was queued, so the test waits for it to end and finds
    // the reason in its error.
    if (r["code"] == 0) {
      app->tasks.waitIdle();
      r = task(r["task_id"]);
      EXPECT_EQ(r["status"], "failed");
      EXPECT_EQ(r["error"], c.msg);
    } else {
      EXPECT_EQ(r["msg"], c.msg);
    }
  }
  app->tasks.waitIdle();
  EXPECT_EQ(readFile(archive), original);
  EXPECT_EQ(namesIn(path("arc")), std::vector<std::string>{"x.zip"});
}

TEST_F(EditArchive, AnArchiveWrittenByAnotherProgramIsNotChanged) {
  const std::string archive = make("7z");
  // Another program writes it after it was read: the next change is refused until it is read
  // again.
  const std::string before = readFile(archive);
  // Moves only the modification time and leaves the bytes alone, so the refusal rests on the
  // file's time, not on its content. Five seconds is also enough for file systems that store times
  // coarsely.
  fs::last_write_time(archive, fs::last_write_time(archive) + std::chrono::seconds(5));
  ojson r = call("TdrArchiveDelete", ojson::array({archive, "", {"a.txt"}}));
  EXPECT_EQ(r["code"], -1);
  EXPECT_EQ(r["msg"], "归档已被其他程序修改，请重新打开");
  EXPECT_EQ(readFile(archive), before);
  // Reading the archive again takes in its new time, after which the same delete that was just
  // refused goes through.
  listed(archive);
  const ojson t = edit("TdrArchiveDelete", ojson::array({archive, "", {"a.txt"}}));
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
}

TEST_F(EditArchive, AFailingArchiverLeavesTheArchiveAsItWas) {
  // The archiver writes the whole copy, then fails: the copy must not take the archive's place.
  for (const auto& format : kFormats) {
    for (const auto& change : changes()) {
      SCOPED_TRACE(format + " " + change.name);
      const std::string dir = "fail-" + format + "-" + change.name;
      // The last round left the failing wrapper in place, and make() also uses the archiver's add
      // command. The real engine must be back before the next archive is built.
      useEngine(test::realEngineDir());
      const std::string archive = make(format, dir);
      // Wrapped only after make(), so the failure hits the change alone. Opening an entry for the
      // update still works, because extraction passes through the wrapper.
      wrapEngine("echo 'ERROR: injected failure' >&2; exit 2");
      const std::string original = readFile(archive);
      const ojson t = change.run(*this, archive);
      EXPECT_EQ(t["status"], "failed") << toJsonText(t);
      EXPECT_NE(t.value("error", "").find("归档未改动"), std::string::npos) << toJsonText(t);
      EXPECT_EQ(readFile(archive), original);
      EXPECT_EQ(namesIn(path(dir)), std::vector<std::string>{"x." + format});
    }
  }
}

TEST_F(EditArchive, ACancelledChangeLeavesTheArchiveAsItWas) {
  // The archiver has written the copy and waits: the cancel comes before the copy is put in
  // place.
  for (const auto& format : kFormats) {
    for (const auto& change : changes()) {
      SCOPED_TRACE(format + " " + change.name);
      const std::string dir = "cancel-" + format + "-" + change.name;
      useEngine(test::realEngineDir());
      const std::string archive = make(format, dir);
      const std::string original = readFile(archive);
      // The marker from the round before would end the wait below at once, and the cancel could
      // then come before the new copy is written.
      fs::remove(path("started"));
      wrapEngine("touch '" + str("started") + "'; sleep 60");
      ojson t;
      // change.run returns only when the job has ended, so it needs a thread of its own while this
      // one cancels. The thread writes t, which is therefore read only after the join.
      std::thread run([&] { t = change.run(*this, archive); });
      while (!fs::exists(path("started")))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Exactly one task must be running here. The count shows that the cancel hit the change
      // itself, not a moment when nothing was running.
      const int cancelled = test::cancelRunningTasks(*app);
      run.join();
      EXPECT_EQ(cancelled, 1);
      EXPECT_EQ(t["status"], "failed") << toJsonText(t);
      EXPECT_EQ(t["error"], "已取消");
      EXPECT_EQ(readFile(archive), original);
      EXPECT_EQ(namesIn(path(dir)), std::vector<std::string>{"x." + format});
    }
  }
}

TEST_F(EditArchive, TwoChangesOfOneArchiveDontRunAtOnce) {
  const std::string archive = make("7z");
  // Holds the first change open after its copy is written, which gives the second request a steady
  // moment to arrive in.
  wrapEngine("touch '" + str("started") + "'; sleep 60");
  const std::string original = readFile(archive);
  // Uses call, not edit, because it returns as soon as the task is queued, while edit would wait
  // for the change to end.
  ojson first = call("TdrArchiveDelete", ojson::array({archive, "", {"a.txt"}}));
  ASSERT_EQ(first["code"], 0);
  while (!fs::exists(path("started"))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A different operation from the first, to show that the refusal goes by the archive and not by
  // the kind of change.
  ojson second = call("TdrArchiveNewFolder", ojson::array({archive, "", "", "f"}));
  EXPECT_EQ(second["code"], -1);
  EXPECT_EQ(second["msg"], "此归档正在修改，请等这次修改完成后再试");
  // Ends the first change now instead of waiting out the sleep. Since it was cancelled, the
  // archive must still have its first bytes.
  app->tasks.TdrCancelTask(first["task_id"]);
  app->tasks.waitIdle();
  EXPECT_EQ(readFile(archive), original);
  // Once it ended, the next one runs.
  app->updateConfig([](AppConfig& c) { c.EngineDir = test::realEngineDir(); });
  EXPECT_EQ(edit("TdrArchiveNewFolder", ojson::array({archive, "", "", "f"}))["status"], "done");
}

TEST_F(EditArchive, AFullDiskLeavesTheArchiveAsItWas) {
  fs::create_directories(path("full"));
  // Mounting needs privileges that a test run may not have, so the test is skipped rather than
  // failed without them.
  if (::mount("tmpfs", str("full").c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    std::string at;
    // A destructor unmounts on every way out of the test, including a failed assertion. MNT_DETACH
    // takes the mount out of the tree even if something still has a file open on it.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{str("full")};
  // 1 << 20 is 1,048,576 bytes, four times the 256k of the mount. The data is random, so
  // compression can't make it fit, and the file itself lies outside the small disk.
  test::writeRandomFile(path("big.bin"), 1 << 20);
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    // Only the archive's folder is on the small disk. The archives from make() hold a few bytes of
    // text and fit, so space runs out only when big.bin is added.
    const std::string archive = make(format, "full/" + format);
    const std::string original = readFile(archive);
    const ojson t = edit("TdrArchiveAdd", ojson::array({archive, "", "docs", {str("big.bin")}}));
    EXPECT_EQ(t["status"], "failed") << toJsonText(t);
    EXPECT_EQ(t["error"], "修改失败: 磁盘空间不足，归档未改动") << toJsonText(t);
    EXPECT_EQ(readFile(archive), original);
    EXPECT_EQ(namesIn(path("full/" + format)), std::vector<std::string>{"x." + format});
  }
}

TEST_F(EditArchive, EditedFilesAreToldOnceAndARemovedOneIsSaid) {
  const std::string archive = make("zip");
  ojson opened = call("TdrOpenEntry", ojson::array({archive, "", "a.txt"}));
  ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
  EXPECT_EQ(opened["msg"], "已打开: a.txt（保存修改后可更新到归档）");
  const std::string copy = opened["path"];
  // Opening alone is not an edit: until the copy is saved there is nothing to report.
  EXPECT_TRUE(call("TdrEditedFiles", ojson::array())["files"].empty());
  // An editor that saves by writing a new file and renaming it over the old one.
  writeFile(copy + ".new", "saved");
  // The rename puts a different file under the same path, so a check tied to the file first opened
  // would miss this save.
  fs::rename(copy + ".new", copy);
  ojson edited = call("TdrEditedFiles", ojson::array());
  ASSERT_EQ(edited["files"].size(), 1u);
  EXPECT_EQ(edited["files"][0]["name"], "a.txt");
  EXPECT_EQ(edited["files"][0]["removed"], false);
  // Asked again until answered; ignored, it is quiet until the next save.
  EXPECT_EQ(call("TdrEditedFiles", ojson::array())["files"].size(), 1u);
  EXPECT_EQ(call("TdrAnswerEdit", ojson::array({copy, "ignore"}))["code"], 0);
  EXPECT_TRUE(call("TdrEditedFiles", ojson::array())["files"].empty());
  // Deleting the copy counts as news even after an ignored save, and is reported with removed set
  // to true.
  fs::remove(copy);
  edited = call("TdrEditedFiles", ojson::array());
  ASSERT_EQ(edited["files"].size(), 1u);
  EXPECT_EQ(edited["files"][0]["removed"], true);
  // Nothing goes back from a file that is gone.
  ojson r = call("TdrAnswerEdit", ojson::array({copy, "update"}));
  EXPECT_EQ(r["code"], 0);
  EXPECT_FALSE(r.contains("task_id"));
  EXPECT_TRUE(call("TdrEditedFiles", ojson::array())["files"].empty());
  EXPECT_EQ(content(archive, "a.txt"), "alpha");
}

TEST(EditNames, RenamePairsCoverTheEntryAndWhatIsBeneath) {
  // ab and ab/x are there to catch a match on the bare prefix: renaming a must leave them alone,
  // because only a itself and paths starting with a/ belong to it.
  const std::vector<std::string> paths = {"a", "a/b", "a/b/c.txt", "ab", "ab/x", "d/a/e"};
  struct Case {
    std::string from, to;
    // A flat list in which old and new paths take turns. The new name replaces only the last part
    // of `from`: a/b renamed to q gives a/q, and a/b/c.txt beneath it gives a/q/c.txt.
    std::vector<std::string> pairs;
  };
  const std::vector<Case> cases = {
      {"a", "z", {"a", "z", "a/b", "z/b", "a/b/c.txt", "z/b/c.txt"}},
      {"a/b", "q", {"a/b", "a/q", "a/b/c.txt", "a/q/c.txt"}},
      {"ab/x", "y", {"ab/x", "ab/y"}},
      {"d/a", "f", {"d/a/e", "d/f/e"}},  // a folder without an entry of its own
      {"nope", "z", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(renamePairs(paths, c.from, c.to), c.pairs) << c.from;
}

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

// Names that end in white space, kept to the byte: listed as stored, and extracting, renaming
// and deleting such a member reach it (the trimmed name would match nothing).
TEST_F(EditArchive, NamesEndingInWhiteSpaceAreReachedAsStored) {
  // The same names are written out again in the Python script, where the doubled backslashes reach
  // Python as its own escapes. The two lists must stay alike, apart from plain, which only the
  // script has.
  const std::vector<std::string> names = {"report.txt ", "tab\t", "cr\r", "two  \t "};
  const std::string py =
      "import sys, zipfile, tarfile, io\n"
      "names = ['report.txt ', 'tab\\t', 'cr\\r', 'two  \\t ', 'plain']\n"
      "z = zipfile.ZipFile(sys.argv[1] + '.zip', 'w')\n"
      "for n in names: z.writestr(n, ('<' + n + '>').encode())\n"
      "z.close()\n"
      "t = tarfile.open(sys.argv[1] + '.tar', 'w', format=tarfile.GNU_FORMAT)\n"
      "for n in names:\n"
      "  d = ('<' + n + '>').encode(); i = tarfile.TarInfo(n); i.size = len(d)\n"
      "  t.addfile(i, io.BytesIO(d))\n"
      "t.close()\n";
  writeFile(path("make.py"), py);
  for (const std::string format : {"zip", "tar"}) {
    SCOPED_TRACE(format);
    const std::string base = str("ws-" + format);
    ASSERT_EQ(std::system(("python3 '" + str("make.py") + "' '" + base + "'").c_str()), 0);
    const std::string archive = base + "." + format;
    std::vector<std::string> want = names;
    // An ordinary member among the odd ones. It is never chosen below, so it must still be there
    // after the rename and the delete.
    want.push_back("plain");
    std::sort(want.begin(), want.end());
    ASSERT_EQ(listed(archive), want);
    for (const auto& name : names) {
      // Prints the name with its tabs and carriage returns escaped, since they could not be seen
      // in a failure message otherwise.
      SCOPED_TRACE(testing::PrintToString(name));
      const std::string dest = str("x-" + format);
      // The folder is shared by all names of one format, so it is cleared each time. Otherwise the
      // check for exactly one extracted name would also find the one before.
      fs::remove_all(dest);
      ojson x = runJob("TdrExtract",
                       ojson::array({{{"archive", archive}, {"dest", dest}, {"entries", {name}}}}));
      ASSERT_EQ(x["status"], "done") << toJsonText(x);
      EXPECT_EQ(namesIn(dest), std::vector<std::string>{name});
      EXPECT_EQ(readFile(fs::path(dest) / name), "<" + name + ">");
      // Opened only by a document's extension, which none of these has ("txt " isn't one): the
      // refusal says why, and names the member as stored.
      ojson opened = call("TdrOpenEntry", ojson::array({archive, "", name}));
      EXPECT_EQ(opened["msg"], "此类文件请先解压再打开: " + name) << toJsonText(opened);
    }
    // Renamed, then deleted, each by its exact name.
    ojson t = edit("TdrArchiveRename", ojson::array({archive, "", names[0], "renamed.txt"}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    t = edit("TdrArchiveDelete", ojson::array({archive, "", {names[1], names[2]}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // Four odd names less one renamed and two deleted leave names[3], beside plain and
    // renamed.txt. Had a trimmed name been used, the old entries would still be listed.
    EXPECT_EQ(listed(archive), (std::vector<std::string>{"plain", "renamed.txt", names[3]}));
    // Each member holds its first name in angle brackets, so this shows that the rename moved the
    // right member and kept its data.
    EXPECT_EQ(content(archive, "renamed.txt"), "<" + names[0] + ">");
  }
}

}  // namespace
}  // namespace tdr

namespace tdr {
namespace {

// A name the archiver can't be given as listed (it prints a line feed in a name as "_") matches
// nothing: extracting, deleting or renaming it fails in words, and nothing is written or
// changed.
TEST_F(EditArchive, AChosenNameTheArchiverDoesntMatchFails) {
  writeFile(path("make.py"),
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
            "z.writestr('line\\nfeed.txt', b'x')\n"
            "z.writestr('plain.txt', b'y')\n"
            "z.close()\n");
  const std::string archive = str("nl.zip");
  ASSERT_EQ(std::system(("python3 '" + str("make.py") + "' '" + archive + "'").c_str()), 0);
  // The member is stored with a line feed but listed with an underscore. The tests below choose it
  // by the listed name, which is not the stored one.
  ASSERT_EQ(listed(archive), (std::vector<std::string>{"line_feed.txt", "plain.txt"}));
  const std::string before = readFile(archive);

  // Does not exist yet, so the check after the failed extraction can tell whether a destination
  // folder was made and left behind.
  const std::string dest = str("made-for-it");
  ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive},
                                                {"dest", dest},
                                                {"place", "folder"},
                                                {"entries", {"line_feed.txt"}}}}));
  EXPECT_EQ(x["status"], "failed") << toJsonText(x);
  EXPECT_EQ(x["error"], "归档中没有与所选名称相符的项，未解压任何文件");
  EXPECT_FALSE(fs::exists(dest));
  ojson d = edit("TdrArchiveDelete", ojson::array({archive, "", {"line_feed.txt"}}));
  EXPECT_EQ(d["status"], "failed") << toJsonText(d);
  EXPECT_EQ(d["error"], "归档中没有与所选名称相符的项，归档未改动");
  EXPECT_EQ(readFile(archive), before);
  ojson n = edit("TdrArchiveRename", ojson::array({archive, "", "line_feed.txt", "x.txt"}));
  EXPECT_EQ(n["status"], "failed") << toJsonText(n);
  EXPECT_EQ(n["error"], "归档中没有与所选名称相符的项，归档未改动");
  EXPECT_EQ(readFile(archive), before);
  // A name it does match still goes.
  d = edit("TdrArchiveDelete", ojson::array({archive, "", {"plain.txt"}}));
  EXPECT_EQ(d["status"], "done") << toJsonText(d);
  // The odd member must outlast the delete of its neighbour, which shows that the earlier failures
  // came from the name and not from the archive.
  EXPECT_EQ(listed(archive), std::vector<std::string>{"line_feed.txt"});
}

}  // namespace
}  // namespace tdr
