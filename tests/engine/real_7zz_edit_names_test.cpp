// Members whose stored names aren't plain paths ("./x", "a//b", "../../x", "/etc/x", "C:\x"), in
// zip, tar and 7z archives, opened, edited and put back, deleted, renamed and extracted with the
// real 7zz: the member edited or deleted is the one that changes, under its stored name, with its
// mode and owner; a name that would leave its folder is refused or lands below the folder it is
// extracted to, and nothing is written outside the test's folder.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "app/app.h"
#include "base/confined_path.h"
#include "engine/jobs/edit_archive.h"
#include "engine/jobs/member_attrs.h"
#include "tests/engine/crafted_archive.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::CraftedMember;
using test::CraftedOwner;
using test::readFile;
using test::writeFile;

const std::vector<std::string> kFormats = {"zip", "tar", "7z"};

// Everything in a folder and below it, as paths relative to it.
std::vector<std::string> allBelow(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class StoredNames : public test::RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    writeFile(path("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
    ::chmod(str("bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (str("bin") + ":/usr/bin:/bin").c_str(), 1);
    fs::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", str("runtime").c_str(), 1);
    fs::create_directories(path("home"));
    ::setenv("HOME", str("home").c_str(), 1);
    // A folder beside the test's: names that climb or are rooted point into it.
    beside = tmp.path().string() + "-beside";
    fs::create_directories(beside);
    std::string up;
    for (int i = 0; i < 24; ++i) up += "../";
    climbing = up + beside.relative_path().string() + "/x.conf";
    rooted = beside.string() + "/x.conf";
    // Another user's file, where this process may give files away; else this user's own.
    const bool root = ::geteuid() == 0 && ::getpwuid(1000) && ::getgrgid(1000);
    owner.uid = root ? 1000 : ::geteuid();
    owner.gid = root ? 1000 : ::getegid();
    owner.user = ::getpwuid(owner.uid) ? ::getpwuid(owner.uid)->pw_name : "";
    owner.group = ::getgrgid(owner.gid) ? ::getgrgid(owner.gid)->gr_name : "";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(beside, ec);
  }

  std::string zz() const { return test::realEngineDir() + "/7zz"; }

  // <dir>/x.<format> holding members, each "old <name>" with mode 0664; a tar's owned by owner.
  std::string craft(const std::string& format, const std::string& dir,
                    const std::vector<std::string>& names) {
    std::vector<CraftedMember> members;
    for (const auto& n : names) members.push_back({n, "old " + n, 0664});
    const fs::path archive = path(dir + "/x." + format);
    if (format == "zip") {
      test::writeCraftedZip(archive, members);
    } else if (format == "tar" || format == "tar.gz") {
      test::writeCraftedTar(path(dir + "/x.tar"), members, owner);
      if (format == "tar.gz") {
        EXPECT_EQ(std::system((shq(zz()) + " a -tgzip -bso0 " + shq(archive.string()) + " " +
                               shq(str(dir + "/x.tar")))
                                  .c_str()),
                  0);
        fs::remove(path(dir + "/x.tar"));
      }
    } else {
      // 7-Zip stores a file under its plain name; a rename then gives it any name at all.
      std::string add = shq(zz()) + " a -bso0 " + shq(archive.string());
      std::string rename = shq(zz()) + " rn -bso0 " + shq(archive.string()) + " --";
      for (size_t i = 0; i < members.size(); ++i) {
        const fs::path f = path(dir + "-src/f" + std::to_string(i));
        writeFile(f, members[i].data);
        ::chmod(f.c_str(), 0664);
        add += " " + shq(f.string());
        rename += " f" + std::to_string(i) + " " + shq(members[i].name);
      }
      EXPECT_EQ(std::system(add.c_str()), 0) << add;
      EXPECT_EQ(std::system(rename.c_str()), 0) << rename;
      fs::remove_all(path(dir + "-src"));
    }
    records(archive.string());  // read once, as the page does before any change
    return archive.string();
  }

  // The archive's members by their stored names, in the listing's order (duplicates kept).
  std::vector<ojson> records(const std::string& archive) {
    const ojson l = call("TdrListArchive", ojson::array({archive, ""}));
    EXPECT_EQ(l["code"], 0) << toJsonText(l);
    std::vector<ojson> out;
    for (const auto& e : l["entries"])
      if (!e.contains("Type")) out.push_back(e);
    return out;
  }
  std::vector<std::string> names(const std::string& archive) {
    std::vector<std::string> out;
    for (const auto& r : records(archive)) out.push_back(r.value("Path", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every file of the archive as 7zz extracts it (names normalised): path → contents.
  std::map<std::string, std::string> extracted(const std::string& archive) {
    const fs::path out = path("out");
    fs::remove_all(out);
    const std::string cmd =
        shq(zz()) + " x -y -o" + shq(out.string()) + " " + shq(archive) + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) got[e.path().lexically_relative(out).string()] = readFile(e.path());
    return got;
  }

  // Outside the test's folder nothing was made, nor in its home.
  void expectNothingOutside() {
    EXPECT_TRUE(allBelow(beside).empty()) << allBelow(beside).front();
    EXPECT_TRUE(allBelow(path("home")).empty()) << allBelow(path("home")).front();
  }

  fs::path beside;
  std::string climbing, rooted;
  CraftedOwner owner;
  test::EnvGuard pathVar{"PATH"};
  test::EnvGuard runtime{"XDG_RUNTIME_DIR"};
  test::EnvGuard home{"HOME"};
};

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
      const ojson r = app->engine.TdrEditArchive(
          {.Archive = archive, .Action = "update", .Entries = {c.name}, .File = str("edited.txt")});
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

TEST_F(StoredNames, AChosenMemberIsExtractedBelowTheFolderWhateverItsName) {
  // The archiver drops "..", "." and empty parts and a leading "/" on the way out, and matches
  // the chosen name as stored: "./docs/readme.txt" is not "docs/readme.txt".
  const std::string stripped = beside.relative_path().string() + "/x.conf";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./x", "x"},
      {"b/./c", "b/c"},
      {"a//b", "a/b"},
      {climbing, stripped},
      {rooted, stripped},
      {"./docs/readme.txt", "docs/readme.txt"},
      {"docs/readme.txt", "docs/readme.txt"},
      {"x", "x"},
  };
  std::vector<std::string> stored;
  for (const auto& [name, file] : cases) stored.push_back(name);
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "x-" + format, stored);
    for (const auto& [name, file] : cases) {
      SCOPED_TRACE(name);
      const std::string dest = str("dest");
      fs::remove_all(dest);
      const ojson t =
          runJob("TdrExtract",
                 ojson::array({{{"archive", archive}, {"dest", dest}, {"entries", {name}}}}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], "解压完成: " + dest);
      std::vector<std::string> want;
      for (fs::path p = file; !p.empty(); p = p.parent_path()) want.push_back(p.string());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(allBelow(dest), want);
      EXPECT_EQ(readFile(fs::path(dest) / file), "old " + name);
    }
  }
  expectNothingOutside();
}

TEST_F(StoredNames, MembersThatLandOnOnePathFollowTheConflictRule) {
  // Stored apart, written to one path each pair: the rule for a file already there decides
  // between them as it would against a file of the folder's own.
  const std::string stripped = beside.relative_path().string() + "/x.conf";
  const std::vector<std::string> stored = {"./x",    "x",   "./docs/readme.txt", "docs/readme.txt",
                                           climbing, rooted};
  auto landsAt = [&](const std::string& name) {
    return name == "./x" || name == "x"   ? std::string("x")
           : name.ends_with("readme.txt") ? std::string("docs/readme.txt")
                                          : stripped;
  };
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "same-" + format, stored);
    // The listing's order is the order the archiver writes in.
    std::map<std::string, std::string> first, last;
    std::multiset<std::string> every;
    for (const auto& rec : records(archive)) {
      const std::string name = rec.value("Path", "");
      first.try_emplace(landsAt(name), "old " + name);
      last[landsAt(name)] = "old " + name;
      every.insert("old " + name);
    }
    for (const std::string rule : {"skip", "overwrite", "rename"}) {
      SCOPED_TRACE(rule);
      const std::string dest = str("dest-" + format + "-" + rule);
      const ojson t = runJob(
          "TdrExtract", ojson::array({{{"archive", archive}, {"dest", dest}, {"conflict", rule}}}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      std::map<std::string, std::string> got;
      std::multiset<std::string> texts;
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        got[e.path().lexically_relative(dest).string()] = readFile(e.path());
        texts.insert(readFile(e.path()));
      }
      if (rule == "skip") {
        EXPECT_EQ(got, first);
      } else if (rule == "overwrite") {
        EXPECT_EQ(got, last);
      } else {
        EXPECT_EQ(texts, every);  // each under a name of its own
      }
    }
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
