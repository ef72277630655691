// Members whose stored names aren't plain paths ("./x", "a//b", "../../x", "/etc/x", "C:\x"), in
// zip, tar and 7z archives, opened, edited and put back, deleted and renamed with the real 7zz:
// the member edited or deleted is the one that changes, under its stored name, with its mode and
// owner; a name that would leave its folder is refused, and nothing is written outside the test's
// folder.
#include <map>

#include "app/app.h"
#include "base/confined_path.h"
#include "engine/jobs/edit_archive.h"
#include "engine/jobs/member_attrs.h"
#include "tests/engine/real/stored_names.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::allBelow;
using test::kFormats;
using test::readFile;
using test::shq;
using test::StoredNames;
using test::writeFile;

TEST_F(StoredNames, AnEditGoesBackUnderItsStoredNameWithItsModeAndOwner) {
  // (Only documents open: the names end in ".txt".) Each name's file as 7zz extracts it: the stored
  // names that aren't plain paths are met by their plain path, which no other member has.
  const std::map<std::string, std::string> editable = {{"./docs/readme.txt", "docs/readme.txt"},
                                                       {"./x.txt", "x.txt"},
                                                       {"a//b.txt", "a/b.txt"},
                                                       {"b/./c.txt", "b/c.txt"},
                                                       {"~/.config/x.conf", "~/.config/x.conf"},
                                                       {"plain.txt", "plain.txt"}};
  std::vector<std::string> stored;
  for (const auto& [name, file] : editable) stored.push_back(name);
  stored.push_back("other.txt");
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "ok-" + format, stored);
    const auto before = names(archive);
    for (const auto& [name, file] : editable) {
      SCOPED_TRACE(name);
      const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", name}));
      ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
      const std::string last = name.substr(name.rfind('/') + 1);
      EXPECT_EQ(opened["msg"], "已打开: " + last + "（保存修改后可更新到归档）");
      const std::string copy = opened["path"];
      EXPECT_EQ(readFile(copy), "old " + name);
      writeFile(copy, "edited " + name);
      const ojson edited = call("TdrEditedFiles", ojson::array());
      ASSERT_EQ(edited["files"].size(), 1u) << toJsonText(edited);
      EXPECT_EQ(edited["files"][0]["entry"], name);
      const ojson t = runJob("TdrAnswerEdit", ojson::array({copy, "update"}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], "已更新到归档: " + last);
      // The same members, none added beside the one edited.
      EXPECT_EQ(names(archive), before);
    }
    // Every edited member holds its new text, the other one its old; each kept its mode, and a
    // tar's members their owner.
    auto files = extracted(archive);
    for (const auto& [name, file] : editable) EXPECT_EQ(files[file], "edited " + name) << file;
    EXPECT_EQ(files["other.txt"], "old other.txt");
    EXPECT_EQ(files.size(), editable.size() + 1);
    for (const auto& rec : records(archive)) {
      SCOPED_TRACE(rec.value("Path", ""));
      const std::string mode =
          format == "tar" ? rec.value("Mode", "") : rec.value("Attributes", "");
      EXPECT_EQ(regularFileMode(mode), 0664u) << mode;
      if (format != "tar") continue;
      EXPECT_EQ(rec.value("User ID", ""), std::to_string(owner.uid));
      EXPECT_EQ(rec.value("Group ID", ""), std::to_string(owner.gid));
      EXPECT_EQ(rec.value("User", ""), owner.user);
      EXPECT_EQ(rec.value("Group", ""), owner.group);
    }
  }
  expectNothingOutside();
}

TEST_F(StoredNames, AnOwnerNamedOtherwiseOnThisSystemKeepsItsIdsOnly) {
  // The archiver names an owner as this system does: a name it doesn't have here is dropped
  // rather than replaced by this system's.
  owner = {static_cast<uint32_t>(::geteuid()), static_cast<uint32_t>(::getegid()), "someone-else",
           "others"};
  const std::string archive = craft("tar", "named", {"./x.txt", "root.txt"});
  for (const std::string entry : {"./x.txt", "root.txt"}) {
    SCOPED_TRACE(entry);
    const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", entry}));
    ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
    writeFile(opened["path"].get<std::string>(), "edited");
    ASSERT_EQ(call("TdrEditedFiles", ojson::array())["files"].size(), 1u);
    const ojson t = runJob("TdrAnswerEdit", ojson::array({opened["path"], "update"}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
  }
  for (const auto& rec : records(archive)) {
    SCOPED_TRACE(rec.value("Path", ""));
    EXPECT_EQ(rec.value("User ID", ""), std::to_string(owner.uid));
    EXPECT_EQ(rec.value("Group ID", ""), std::to_string(owner.gid));
    EXPECT_EQ(rec.value("User", ""), "");
    EXPECT_EQ(rec.value("Group", ""), "");
    EXPECT_EQ(regularFileMode(rec.value("Mode", "")), 0664u);
  }
}

TEST_F(StoredNames, ANameThatWouldLeaveItsFolderIsRefusedAndNothingIsWritten) {
  struct Case {
    std::string name, why;  // why: the refusal's reason, in part
  };
  const std::vector<Case> cases = {
      {"..", "“..”"},
      {".", "名称为空"},
      {"C:\\x.txt", "盘符"},
      {"\\\\?\\x.txt", "绝对路径"},
      {"a/../../b.txt", "“..”"},
      {climbing, "“..”"},
      {rooted, "绝对路径"},
  };
  std::vector<std::string> stored = {"ok.txt", "/", "./"};
  for (const auto& c : cases) stored.push_back(c.name);
  writeFile(path("edited.txt"), "written by the test");
  for (const std::string format : {"zip", "tar", "7z", "tar.gz"}) {
    SCOPED_TRACE(format);
    const std::string dir = "bad-" + format;
    // A 7z archive's names are given by a rename, which doesn't make folders of "/" and "./".
    const std::string archive =
        craft(format, dir,
              format == "7z" ? std::vector<std::string>(stored.begin() + 3, stored.end()) : stored);
    const std::string original = readFile(archive);
    for (const auto& name : stored) {
      SCOPED_TRACE(name);
      // Opened, if at all, as a copy that doesn't go back; a file whose last part is a name
      // opens, from a tarball too.
      const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", name}));
      if (name == climbing || name == rooted || name == "a/../../b.txt") {
        ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
        EXPECT_EQ(readFile(opened["path"].get<std::string>()), "old " + name);
      }
      if (opened["code"] == 0 && name != "ok.txt") {
        const std::string msg = opened["msg"];
        EXPECT_TRUE(msg.ends_with("（修改不会写回归档）")) << msg;
        EXPECT_TRUE(liesWithin(opened["path"].get<std::string>(), path("runtime")));
        writeFile(opened["path"].get<std::string>(), "changed copy");
      }
      EXPECT_TRUE(call("TdrEditedFiles", ojson::array())["files"].empty()) << name;
    }
    if (format == "tar.gz") continue;  // a tarball isn't changed in place
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Put back as an answer to a change would be, had the copy been watched.
      const ojson r = app->engine.TdrEditArchive({.Archive = archive,
                                                  .Action = EditAction::Update,
                                                  .Entries = {c.name},
                                                  .File = str("edited.txt")});
      ASSERT_EQ(r["code"], 0) << toJsonText(r);
      app->tasks.waitIdle();
      const ojson t = task(r["task_id"]);
      EXPECT_EQ(t["status"], "failed");
      const std::string error = t.value("error", "");
      EXPECT_TRUE(error.starts_with("不能更新到归档: ")) << error;
      EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    EXPECT_EQ(readFile(archive), original);
    EXPECT_EQ(allBelow(path(dir)), std::vector<std::string>{fs::path(archive).filename().string()});
  }
  expectNothingOutside();
}

TEST_F(StoredNames, AFolderTakesNewItemsUnderItsStoredNameUnlessItWouldLeaveItsPlace) {
  const std::string climbingDir = climbing.substr(0, climbing.rfind('/'));
  const std::string rootedDir = beside.string();
  writeFile(path("new/n.txt"), "new");
  writeFile(path("new/extra/x.txt"), "extra");
  struct Case {
    std::string op, folder, msg;  // msg: how the task's error begins
  };
  const std::vector<Case> refused = {
      {"TdrArchiveAdd", climbingDir, "不能添加到此文件夹: 名称含有“..”"},
      {"TdrArchiveAdd", rootedDir, "不能添加到此文件夹: 名称是绝对路径"},
      {"TdrArchiveNewFolder", climbingDir, "不能新建文件夹: 名称含有“..”"},
      {"TdrArchiveNewFolder", rootedDir, "不能新建文件夹: 名称是绝对路径"},
  };
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string dir = "dirs-" + format;
    const std::string archive = craft(format, dir, {climbing, rooted, "./docs/a.txt", "ok/b.txt"});
    const std::string original = readFile(archive);
    auto run = [&](const std::string& op, const std::string& folder) {
      return runJob(op, op == "TdrArchiveAdd"
                            ? ojson::array({archive, "", folder, {str("new/n.txt")}})
                            : ojson::array({archive, "", folder, "f"}));
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.op + " " + c.folder);
      const ojson t = run(c.op, c.folder);
      EXPECT_EQ(t["status"], "failed");
      const std::string error = t.value("error", "");
      EXPECT_TRUE(error.starts_with(c.msg)) << error;
    }
    EXPECT_EQ(readFile(archive), original);
    EXPECT_EQ(allBelow(path(dir)), std::vector<std::string>{"x." + format});
    // "./docs" takes them as "./docs/...": no "docs" folder beside it.
    auto want = names(archive);
    ojson t = runJob("TdrArchiveAdd",
                     ojson::array({archive, "", "./docs", {str("new/n.txt"), str("new/extra")}}));
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    EXPECT_EQ(t["result"], "已添加 2 项到 ./docs");
    t = run("TdrArchiveNewFolder", "./docs");
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    t = run("TdrArchiveAdd", "./docs");
    EXPECT_EQ(t["status"], "failed");
    EXPECT_EQ(t["error"], "已存在同名的项: n.txt");
    t = run("TdrArchiveAdd", "ok");
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    // (A plain folder without an entry of its own gets one, as it always did.)
    for (const std::string n :
         {"./docs/n.txt", "./docs/extra", "./docs/extra/x.txt", "./docs/f", "ok", "ok/n.txt"})
      want.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(archive), want);
  }
  expectNothingOutside();
}

TEST_F(StoredNames, AnArchiveWrittenWhileAnEditGoesBackKeepsTheOtherProgramsChange) {
  const std::string archive = craft("tar", "raced", {"./x.txt", "y.txt"});
  const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", "./x.txt"}));
  ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
  const std::string copy = opened["path"];
  writeFile(copy, "edited");
  ASSERT_EQ(call("TdrEditedFiles", ojson::array())["files"].size(), 1u);
  // Another program writes the archive while the member is being renamed into place in the copy.
  writeFile(path("theirs.tar"), readFile(archive) + std::string(512, '\0'));
  writeFile(path("eng/7zz"), "#!/bin/sh\nREAL=" + shq(zz()) +
                                 "\nif [ \"$1\" = rn ]; then \"$REAL\" \"$@\"; rc=$?; cp " +
                                 shq(str("theirs.tar")) + " " + shq(archive) +
                                 "; exit $rc; fi\nexec \"$REAL\" \"$@\"\n");
  ::chmod(str("eng/7zz").c_str(), 0755);
  const std::string eng = str("eng");
  app->updateConfig([eng](AppConfig& c) { c.EngineDir = eng; });
  const ojson t = runJob("TdrAnswerEdit", ojson::array({copy, "update"}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档已被其他程序修改，请重新打开");
  EXPECT_EQ(readFile(archive), readFile(path("theirs.tar")));
  EXPECT_EQ(allBelow(path("raced")), std::vector<std::string>{"x.tar"});
}

TEST_F(StoredNames, ARenameOrDeleteThatMissesItsNameLeavesTheArchiveAsItWas) {
  // An archiver that can't address the stored name: its rename finds nothing and says nothing.
  const std::string archive = craft("tar", "missed", {"./x.txt", "./docs/a.txt"});
  const std::string original = readFile(archive);
  writeFile(path("eng/7zz"),
            "#!/bin/sh\n[ \"$1\" = rn ] && exit 0\nexec " + shq(zz()) + " \"$@\"\n");
  ::chmod(str("eng/7zz").c_str(), 0755);
  const std::string eng = str("eng");
  app->updateConfig([eng](AppConfig& c) { c.EngineDir = eng; });
  const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", "./x.txt"}));
  ASSERT_EQ(opened["code"], 0) << toJsonText(opened);
  writeFile(opened["path"].get<std::string>(), "edited");
  ASSERT_EQ(call("TdrEditedFiles", ojson::array())["files"].size(), 1u);
  ojson t = runJob("TdrAnswerEdit", ojson::array({opened["path"], "update"}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档程序未能按原名称更新此项: ./x.txt，归档未改动");
  writeFile(path("new/n.txt"), "new");
  t = runJob("TdrArchiveAdd", ojson::array({archive, "", "./docs", {str("new/n.txt")}}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档程序未能按原名称添加到此文件夹: ./docs，归档未改动");
  // A delete steps its names aside by a rename first: missed, the delete matches nothing.
  t = runJob("TdrArchiveDelete", ojson::array({archive, "", {"./x.txt"}}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档中没有与所选名称相符的项，归档未改动");
  // A delete that changes more than it was asked to: the copy read back says so.
  writeFile(path("stray.txt"), "stray");
  writeFile(path("eng/7zz"),
            "#!/bin/sh\nREAL=" + shq(zz()) +
                "\nif [ \"$1\" = d ]; then \"$REAL\" \"$@\"; rc=$?; \"$REAL\" a -bso0 "
                "\"$2\" " +
                shq(str("stray.txt")) + "; exit $rc; fi\nexec \"$REAL\" \"$@\"\n");
  t = runJob("TdrArchiveDelete", ojson::array({archive, "", {"./x.txt", "./docs"}}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_EQ(t["error"], "归档程序未能按原名称删除所选的项，归档未改动");
  EXPECT_EQ(readFile(archive), original);
  EXPECT_EQ(allBelow(path("missed")), std::vector<std::string>{"x.tar"});
}

TEST_F(StoredNames, ADeleteTakesExactlyTheChosenMembers) {
  // Names the archiver's delete would miss or mistake, beside the plain names they read as.
  const std::vector<std::string> stored = {"./x",
                                           "x",
                                           "b/./c",
                                           "b/c",
                                           "a//b",
                                           "a/b",
                                           climbing,
                                           rooted,
                                           "./docs/readme.txt",
                                           "./docs/sub/k",
                                           "docs/readme.txt",
                                           "plain"};
  struct Case {
    std::vector<std::string> chosen, gone;  // gone: the stored names that go
  };
  const std::vector<Case> cases = {
      {{"./x"}, {"./x"}},
      {{"b/./c"}, {"b/./c"}},
      {{"a//b"}, {"a//b"}},
      {{climbing}, {climbing}},
      {{rooted}, {rooted}},
      {{"./docs/readme.txt"}, {"./docs/readme.txt"}},
      {{"./docs"}, {"./docs/readme.txt", "./docs/sub/k"}},
      {{"./x", "plain", rooted, "x"}, {"./x", "plain", rooted, "x"}},
      {{"./docs/readme.txt", "./docs"}, {"./docs/readme.txt", "./docs/sub/k"}},
      {{"."}, {"./x", "./docs/readme.txt", "./docs/sub/k"}},
      // Plain names: one delete, which takes no odd name beside them.
      {{"docs/readme.txt", "a/b"}, {"docs/readme.txt", "a/b"}},
      {{"b"}, {"b/./c", "b/c"}},
  };
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(testing::PrintToString(c.chosen));
      const std::string dir = "del-" + format + "-" + std::to_string(i);
      const std::string archive = craft(format, dir, stored);
      std::vector<std::string> want = names(archive);
      ASSERT_EQ(want.size(), stored.size());
      for (const auto& g : c.gone) want.erase(std::find(want.begin(), want.end(), g));
      const ojson t = runJob("TdrArchiveDelete", ojson::array({archive, "", c.chosen}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], "已删除 " + std::to_string(c.chosen.size()) + " 项");
      EXPECT_EQ(names(archive), want);
      EXPECT_EQ(allBelow(path(dir)), std::vector<std::string>{"x." + format});
    }
  }
  expectNothingOutside();
}

TEST_F(StoredNames, ARenameKeepsTheStoredFolderOfItsName) {
  const std::string besideDir = rooted.substr(0, rooted.rfind('/'));
  const std::string climbingDir = climbing.substr(0, climbing.rfind('/'));
  struct Case {
    std::string from, to;
    std::vector<std::string> was, now;  // stored names before and after
  };
  const std::vector<Case> cases = {
      {"./x", "y", {"./x"}, {"./y"}},
      {"b/./c", "d", {"b/./c"}, {"b/./d"}},
      {"a//b", "e", {"a//b"}, {"a//e"}},
      {climbing, "up.conf", {climbing}, {climbingDir + "/up.conf"}},
      {rooted, "root.conf", {rooted}, {besideDir + "/root.conf"}},
      {"./docs",
       "papers",
       {"./docs/readme.txt", "./docs/sub/k"},
       {"./papers/readme.txt", "./papers/sub/k"}},
  };
  std::vector<std::string> stored = {"x", "a/b", "docs/readme.txt"};
  for (const auto& c : cases) stored.insert(stored.end(), c.was.begin(), c.was.end());
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "rn-" + format, stored);
    std::vector<std::string> want = names(archive);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.from);
      const ojson t = runJob("TdrArchiveRename", ojson::array({archive, "", c.from, c.to}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], "已重命名为: " + c.to);
      for (const auto& w : c.was) want.erase(std::find(want.begin(), want.end(), w));
      want.insert(want.end(), c.now.begin(), c.now.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(names(archive), want);
    }
    // Each file kept its text under its new name.
    const auto files = extracted(archive);
    EXPECT_EQ(files.at("y"), "old ./x");
    EXPECT_EQ(files.at("papers/sub/k"), "old ./docs/sub/k");
    EXPECT_EQ(files.at("x"), "old x");
  }
  expectNothingOutside();
}

TEST(MemberModes, AListingsModeTextGivesTheBitsOfARegularFile) {
  const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
      {"-rw-rw-r--", 0664},         {"A -rwxr-xr-x", 0755},       {" -rw-------", 0600},
      {"-rwsr-sr-t", 07755},        {"-rwSr-Sr-T", 07644},        {"drwxr-xr-x", std::nullopt},
      {"lrwxrwxrwx", std::nullopt}, {"A", std::nullopt},          {"", std::nullopt},
      {"-rw-rw-r-", std::nullopt},  {"-rwqrw-r--", std::nullopt},
  };
  for (const auto& [text, bits] : cases) EXPECT_EQ(regularFileMode(text), bits) << text;
}

}  // namespace
}  // namespace tdr
