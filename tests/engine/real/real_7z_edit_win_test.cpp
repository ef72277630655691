// Changing archives in place and putting opened entries back with the real 7z.exe: each change
// on 7z and zip with Chinese names, at the root and inside folders, what is listed and extracted
// afterwards, a member stored as "./x" or named "a.txt" beside "A.txt" reached as itself, a
// read-only archive refused, an archive another program holds open left as it was, and a cancelled
// change leaving the archive byte for byte with nothing of its own beside it.
//
// Under Wine every drive is the same Unix file system, so a source on another volume than the
// staging folder (copied instead of linked) isn't met here; only the read-only copy is. Nor are
// the programs that hold files on Windows without being asked (a virus scanner or the indexer
// opening the new archive for a moment), nor an editor that keeps the opened copy locked.
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/utf8_path.h"
#include "engine/run/platform.h"
#include "tests/engine/real/crafted_archive.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

const std::vector<std::string> kFormats = {"7z", "zip"};

bool readOnly(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

// While it lives, a .diz document opens with `command`; what was set for it before comes back
// afterwards. (A fresh Wine prefix opens no document at all.)
class DizOpener {
 public:
  explicit DizOpener(const std::wstring& command)
      : progId_(L"TandroZip.TestOpener." + std::to_wstring(::GetCurrentProcessId())),
        class_(L"Software\\Classes\\" + progId_) {
    take(HKEY_CURRENT_USER, command);
    // Wine's classes root shows the machine's classes only, never the user's.
    if (valueOf(HKEY_CLASSES_ROOT, L".diz") != progId_) take(HKEY_LOCAL_MACHINE, command);
  }
  ~DizOpener() {
    for (const auto& t : taken_) {
      if (t.before)
        set(t.root, kExt, *t.before);
      else
        ::RegDeleteTreeW(t.root, kExt);
      ::RegDeleteTreeW(t.root, class_.c_str());
    }
  }
  DizOpener(const DizOpener&) = delete;
  DizOpener& operator=(const DizOpener&) = delete;

 private:
  static constexpr const wchar_t* kExt = L"Software\\Classes\\.diz";

  struct Taken {
    HKEY root;
    std::optional<std::wstring> before;
  };

  static std::optional<std::wstring> valueOf(HKEY root, const wchar_t* key) {
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }
  static void set(HKEY root, const std::wstring& key, const std::wstring& value) {
    HKEY k = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(k);
  }
  void take(HKEY root, const std::wstring& command) {
    taken_.push_back({root, valueOf(root, kExt)});
    set(root, kExt, progId_);
    set(root, class_ + L"\\shell\\open\\command", command);
  }

  // Of this process: one left by a test that was ended isn't taken for it.
  const std::wstring progId_;
  const std::wstring class_;
  std::vector<Taken> taken_;
};

class EditArchiveWin : public test::RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    writeFile(at("src/a.txt"), "alpha");
    writeFile(at("src/文档/说明.diz"), "read me");
    writeFile(at("src/文档/子/深.txt"), "deep");
    writeFile(at("new/报告.txt"), "新的文件");
    writeFile(at("new/资料夹/内容.txt"), "资料");
    fs::create_directories(at("new/资料夹/空夹"));
    // A read-only source can't be hard-linked into the staging folder: it is copied.
    writeFile(at("new/只读.txt"), "只读内容");
    fs::permissions(at("new/只读.txt"), fs::perms::owner_read, fs::perm_options::replace);
    // Opened documents go to a recording stand-in.
    fs::create_directories(at("opener"));
    fs::copy_file(TDR_RECORD_OPEN, at("opener/record_open.exe"));
    writeFile(at("opener/record.txt"), u("opened") + "\n");
    opener.emplace(L"\"" + at("opener/record_open.exe").wstring() + L"\" \"%1\"");
  }
  void TearDown() override {
    // Read-only files would keep the test's folder from being removed.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code perm;
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, perm);
    }
  }

  fs::path at(const std::string& rel) const { return tmp.path() / pathFromUtf8(rel); }
  std::string u(const std::string& rel) const { return utf8Of(at(rel)); }

  // The names in a folder, sorted.
  static std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(utf8Of(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
  }

  // <dir>/x.<format> holding a.txt and 文档/ (说明.diz, 子/深.txt), listed once as the page does
  // before any change.
  std::string make(const std::string& format, const std::string& dir) {
    fs::create_directories(at(dir));
    const std::string archive = u(dir + "/x." + format);
    const ojson t = compress(
        {{"archive", archive}, {"format", format}, {"sources", {u("src/a.txt"), u("src/文档")}}});
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    listed(archive);
    return archive;
  }

  // The record the stand-in program writes, once it is there, and then removed. The record
  // arrives by a rename, and until the program that renamed it lets go of it (moments later) it
  // can be neither opened for reading nor removed.
  static std::string takeRecord(const fs::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(record)) text = readFile(record);
      if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    while (!fs::remove(record, ec) && ec && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return text;
  }

  std::vector<std::string> listed(const std::string& archive) {
    return listedPaths(call("TdrListArchive", ojson::array({archive, ""})));
  }

  // Every file of the archive, extracted by the program itself: path below the archive ('/'
  // between the parts) → bytes.
  std::map<std::string, std::string> files(const std::string& archive) {
    const fs::path out = at("out");
    fs::remove_all(out);
    const ojson t =
        runJob("TdrExtract",
               ojson::array({{{"archive", archive}, {"dest", utf8Of(out)}, {"overwrite", true}}}));
    EXPECT_EQ(t["status"], "done") << toJsonText(t);
    std::map<std::string, std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file())
        got[genericUtf8Of(e.path().lexically_relative(out))] = readFile(e.path());
    }
    return got;
  }

  // A file of the archive opened, the copy changed, the change reported, and the copy put back
  // through the page's answer.
  ojson openEditAndUpdate(const std::string& archive, const std::string& entry,
                          const std::string& text) {
    const ojson opened = call("TdrOpenEntry", ojson::array({archive, "", entry}));
    EXPECT_EQ(opened["code"], 0) << toJsonText(opened);
    if (opened["code"] != 0) return opened;
    const std::string name = entry.substr(entry.rfind('/') + 1);
    EXPECT_EQ(opened["msg"], "已打开: " + name + "（保存修改后可更新到归档）");
    const fs::path copy = pathFromUtf8(opened.value("path", ""));
    EXPECT_EQ(utf8Of(copy.filename()), name);
    EXPECT_FALSE(readOnly(copy));
    EXPECT_EQ(readFile(copy), "read me");
    // The shell handed the copy to the document's program (which may take a moment to start).
    EXPECT_EQ(takeRecord(at("opened")), utf8Of(copy));
    EXPECT_TRUE(call("TdrEditedFiles", ojson::array())["files"].empty());
    writeFile(copy, text);
    const ojson edited = call("TdrEditedFiles", ojson::array());
    EXPECT_EQ(edited["files"].size(), 1u) << toJsonText(edited);
    if (edited["files"].size() != 1) return edited;
    EXPECT_EQ(edited["files"][0]["path"], utf8Of(copy));
    EXPECT_EQ(edited["files"][0]["entry"], entry);
    EXPECT_EQ(edited["files"][0]["archive"], archive);
    EXPECT_EQ(edited["files"][0]["removed"], false);
    return runJob("TdrAnswerEdit", ojson::array({utf8Of(copy), "update"}));
  }

  struct Change {
    std::string name;
    std::function<ojson(EditArchiveWin&, const std::string& archive)> run;
    std::string result;
    std::vector<std::string> listed;           // the whole listing afterwards
    std::map<std::string, std::string> files;  // every file afterwards
  };
  static std::vector<Change> changes() {
    const std::map<std::string, std::string> before = {
        {"a.txt", "alpha"}, {"文档/说明.diz", "read me"}, {"文档/子/深.txt", "deep"}};
    auto with = [&before](std::map<std::string, std::string> more) {
      more.insert(before.begin(), before.end());
      return more;
    };
    const std::vector<std::string> shown = {"a.txt", "文档", "文档/子", "文档/子/深.txt",
                                            "文档/说明.diz"};
    auto plus = [&shown](std::vector<std::string> more) {
      more.insert(more.end(), shown.begin(), shown.end());
      std::sort(more.begin(), more.end());
      return more;
    };
    return {
        {"add-root",
         [](EditArchiveWin& t, const std::string& a) {
           return t.runJob("TdrArchiveAdd",
                           ojson::array({a, "", "", {t.u("new/报告.txt"), t.u("new/资料夹")}}));
         },
         "已添加 2 项到 根目录", plus({"报告.txt", "资料夹", "资料夹/内容.txt", "资料夹/空夹"}),
         with({{"报告.txt", "新的文件"}, {"资料夹/内容.txt", "资料"}})},
        {"add-into",
         [](EditArchiveWin& t, const std::string& a) {
           return t.runJob(
               "TdrArchiveAdd",
               ojson::array({a,
                             "",
                             "文档/子",
                             {t.u("new/报告.txt"), t.u("new/资料夹"), t.u("new/只读.txt")}}));
         },
         "已添加 3 项到 文档/子",
         plus({"文档/子/报告.txt", "文档/子/资料夹", "文档/子/资料夹/内容.txt",
               "文档/子/资料夹/空夹", "文档/子/只读.txt"}),
         with({{"文档/子/报告.txt", "新的文件"},
               {"文档/子/资料夹/内容.txt", "资料"},
               {"文档/子/只读.txt", "只读内容"}})},
        {"delete",
         [](EditArchiveWin& t, const std::string& a) {
           return t.runJob("TdrArchiveDelete", ojson::array({a, "", {"文档"}}));
         },
         "已删除 1 项",
         {"a.txt"},
         {{"a.txt", "alpha"}}},
        {"rename",
         [](EditArchiveWin& t, const std::string& a) {
           return t.runJob("TdrArchiveRename", ojson::array({a, "", "文档", "论文"}));
         },
         "已重命名为: 论文",
         {"a.txt", "论文", "论文/子", "论文/子/深.txt", "论文/说明.diz"},
         {{"a.txt", "alpha"}, {"论文/说明.diz", "read me"}, {"论文/子/深.txt", "deep"}}},
        {"mkdir",
         [](EditArchiveWin& t, const std::string& a) {
           return t.runJob("TdrArchiveNewFolder", ojson::array({a, "", "文档", "新文件夹"}));
         },
         "已新建文件夹: 新文件夹", plus({"文档/新文件夹"}), before},
        {"update",
         [](EditArchiveWin& t, const std::string& a) {
           return t.openEditAndUpdate(a, "文档/说明.diz", "改过的内容");
         },
         "已更新到归档: 说明.diz",
         shown,
         {{"a.txt", "alpha"}, {"文档/说明.diz", "改过的内容"}, {"文档/子/深.txt", "deep"}}},
    };
  }

  std::optional<DizOpener> opener;

  void useEngine(const std::string& dir) {
    app->updateConfig([dir](AppConfig& c) { c.EngineDir = dir; });
  }
  // An engine folder whose 7z.exe runs the real one and then holds every change (hold_engine).
  void holdEngine() {
    fs::create_directories(at("eng"));
    fs::copy_file(TDR_HOLD_ENGINE, at("eng/7z.exe"), fs::copy_options::overwrite_existing);
    writeFile(at("eng/hold.txt"),
              utf8Of(pathFromUtf8(test::realEngineDir()) / "7z.exe") + "\n" + u("started") + "\n");
    useEngine(u("eng"));
  }
};

TEST_F(EditArchiveWin, EachChangeOnEachFormat) {
  for (const auto& format : kFormats) {
    for (const auto& change : changes()) {
      SCOPED_TRACE(format + " " + change.name);
      const std::string dir = format + "-" + change.name;
      const std::string archive = make(format, dir);
      const ojson t = change.run(*this, archive);
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], change.result);
      EXPECT_EQ(listed(archive), change.listed);
      EXPECT_EQ(files(archive), change.files);
      // Nothing of the change is left beside the archive, and the sources are as they were.
      EXPECT_EQ(namesIn(at(dir)), std::vector<std::string>{"x." + format});
      EXPECT_EQ(readFile(at("new/只读.txt")), "只读内容");
      EXPECT_TRUE(readOnly(at("new/只读.txt")));
      EXPECT_EQ(readFile(at("new/报告.txt")), "新的文件");
    }
  }
}

TEST_F(EditArchiveWin, ANameThatClimbsOrIsRootedIsRefusedAndAnOddOneGoesBackUnderItsName) {
  // A folder beside the test's, which the climbing and rooted names point into. (In a zip made
  // on Unix a backslash is a character of a name, which 7z.exe shows as "_".)
  const fs::path beside = fs::path(tmp.path()) += "-beside";
  fs::create_directories(beside);
  std::string up;
  for (int i = 0; i < 24; ++i) up += "../";
  struct Case {
    std::string name, why;  // why: the refusal's reason, in part
  };
  const std::vector<Case> cases = {
      {up + genericUtf8Of(beside.relative_path()) + "/x.diz", "“..”"},
      {"a/../../y.diz", "“..”"},
      {genericUtf8Of(beside) + "/z.diz", "盘符"},
      {genericUtf8Of(beside.relative_path()).insert(0, "/") + "/w.diz", "绝对路径"},
  };
  std::vector<test::CraftedMember> members = {{"./文档/说明.diz", "read me"}, {"a.txt", "alpha"}};
  for (const auto& c : cases) members.push_back({c.name, "old"});
  const fs::path zip = at("odd/x.zip");
  test::writeCraftedZip(zip, members);
  const std::string archive = utf8Of(zip);
  const auto before = listed(archive);
  const std::string original = readFile(zip);
  writeFile(at("edited.txt"), "written by the test");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ojson r = app->engine.TdrEditArchive({.Archive = archive,
                                                .Action = EditAction::Update,
                                                .Entries = {c.name},
                                                .File = u("edited.txt")});
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    app->tasks.waitIdle();
    const ojson t = task(r["task_id"]);
    EXPECT_EQ(t["status"], "failed");
    const std::string error = t.value("error", "");
    EXPECT_TRUE(error.starts_with("不能更新到归档: ")) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  EXPECT_EQ(readFile(zip), original);
  // "./文档/说明.diz" goes back as itself: no "文档/说明.diz" beside it.
  const ojson t = openEditAndUpdate(archive, "./文档/说明.diz", "changed");
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(listed(archive), before);
  EXPECT_EQ(files(archive)["文档/说明.diz"], "changed");
  EXPECT_EQ(namesIn(at("odd")), std::vector<std::string>{"x.zip"});
  EXPECT_TRUE(fs::is_empty(beside));
  fs::remove_all(beside);
}

TEST_F(EditArchiveWin, AChosenMemberIsReachedByItsStoredNameInItsCase) {
  // 7z.exe's delete, as 7zz's, takes "./x.txt" for "x.txt", and left to itself it takes "A.txt"
  // for "a.txt" in a delete, a rename and an extraction alike; on the disk the two are one path.
  const std::vector<test::CraftedMember> members = {{"./x.txt", "dotted"},
                                                    {"x.txt", "plain"},
                                                    {"./文档/说明.diz", "dotted doc"},
                                                    {"./文档/子/深.txt", "deep"},
                                                    {"文档/说明.diz", "plain doc"},
                                                    {"a.txt", "lower"},
                                                    {"A.txt", "upper"}};
  std::vector<std::string> all;
  for (const auto& m : members) all.push_back(m.name);
  std::sort(all.begin(), all.end());
  struct Case {
    std::vector<std::string> chosen, gone;
  };
  const std::vector<Case> deletes = {
      {{"./x.txt", "./文档"}, {"./x.txt", "./文档/说明.diz", "./文档/子/深.txt"}},
      {{"a.txt"}, {"a.txt"}},
      {{"A.txt", "x.txt"}, {"A.txt", "x.txt"}},
  };
  for (size_t i = 0; i < deletes.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(deletes[i].chosen));
    const std::string dir = "del-" + std::to_string(i);
    const fs::path zip = at(dir + "/x.zip");
    test::writeCraftedZip(zip, members);
    const std::string archive = utf8Of(zip);
    ASSERT_EQ(listed(archive), all);
    const ojson t = runJob("TdrArchiveDelete", ojson::array({archive, "", deletes[i].chosen}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    auto want = all;
    for (const auto& g : deletes[i].gone) want.erase(std::find(want.begin(), want.end(), g));
    EXPECT_EQ(listed(archive), want);
    EXPECT_EQ(namesIn(at(dir)), std::vector<std::string>{"x.zip"});
  }
  const fs::path zip = at("case/x.zip");
  test::writeCraftedZip(zip, members);
  const std::string archive = utf8Of(zip);
  listed(archive);
  for (const auto& [chosen, text] : std::map<std::string, std::string>{
           {"a.txt", "lower"}, {"A.txt", "upper"}, {"./x.txt", "dotted"}, {"x.txt", "plain"}}) {
    SCOPED_TRACE(chosen);
    const fs::path dest = at("dest");
    fs::remove_all(dest);
    const ojson t = runJob(
        "TdrExtract",
        ojson::array({{{"archive", archive}, {"dest", utf8Of(dest)}, {"entries", {chosen}}}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    const std::string name = chosen.substr(chosen.rfind('/') + 1);
    EXPECT_EQ(namesIn(dest), std::vector<std::string>{name});
    EXPECT_EQ(readFile(dest / name), text);
  }
  // The whole archive: members that land on one path ("./x.txt" and "x.txt", and here "a.txt"
  // and "A.txt") meet under the rule for a file already there, in the archive's order.
  auto landsAt = [](std::string name) {
    if (name.starts_with("./")) name.erase(0, 2);
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
  };
  std::map<std::string, std::string> first, last;
  std::multiset<std::string> every;
  for (const auto& m : members) {
    first.try_emplace(landsAt(m.name), m.data);
    last[landsAt(m.name)] = m.data;
    every.insert(m.data);
  }
  for (const std::string rule : {"skip", "overwrite", "rename"}) {
    SCOPED_TRACE(rule);
    const fs::path dest = at("all-" + rule);
    const ojson t =
        runJob("TdrExtract",
               ojson::array({{{"archive", archive}, {"dest", utf8Of(dest)}, {"conflict", rule}}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    std::map<std::string, std::string> got;
    std::multiset<std::string> texts;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      if (!e.is_regular_file()) continue;
      got[landsAt(genericUtf8Of(e.path().lexically_relative(dest)))] = readFile(e.path());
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
  const ojson t = runJob("TdrArchiveRename", ojson::array({archive, "", "a.txt", "b.txt"}));
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  auto want = all;
  *std::find(want.begin(), want.end(), "a.txt") = "b.txt";
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed(archive), want);
}

TEST_F(EditArchiveWin, AReadOnlyArchiveIsRefusedAndUntouched) {
  const std::string archive = make("zip", "ro");
  fs::permissions(pathFromUtf8(archive), fs::perms::owner_read, fs::perm_options::replace);
  const std::string original = readFile(pathFromUtf8(archive));
  for (const auto& [op, args] : std::vector<std::pair<std::string, ojson>>{
           {"TdrArchiveDelete", {archive, "", {"a.txt"}}},
           {"TdrArchiveAdd", {archive, "", "文档", {u("new/报告.txt")}}},
           {"TdrArchiveNewFolder", {archive, "", "", "新文件夹"}}}) {
    SCOPED_TRACE(op);
    const ojson r = call(op, args);
    EXPECT_EQ(r["code"], -1);
    EXPECT_EQ(r["msg"], "归档是只读文件，不能修改");
  }
  app->tasks.waitIdle();
  EXPECT_EQ(readFile(pathFromUtf8(archive)), original);
  EXPECT_EQ(namesIn(at("ro")), std::vector<std::string>{"x.zip"});
}

TEST_F(EditArchiveWin, AnArchiveHeldOpenByAnotherProgramIsLeftAsItWas) {
  // A viewer reading the archive without letting it be replaced: the change is done on the copy,
  // which then can't take the archive's place.
  const std::string archive = make("zip", "held");
  const std::string original = readFile(pathFromUtf8(archive));
  HANDLE held = ::CreateFileW(pathFromUtf8(archive).wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ojson t = runJob("TdrArchiveDelete", ojson::array({archive, "", {"a.txt"}}));
  ::CloseHandle(held);
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_EQ(t["error"], "无法替换归档（可能正被其他程序使用），请关闭后再试，归档未改动");
  EXPECT_EQ(readFile(pathFromUtf8(archive)), original);
  EXPECT_EQ(namesIn(at("held")), std::vector<std::string>{"x.zip"});
  // Let go, the same change goes through.
  t = runJob("TdrArchiveDelete", ojson::array({archive, "", {"a.txt"}}));
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(listed(archive),
            (std::vector<std::string>{"文档", "文档/子", "文档/子/深.txt", "文档/说明.diz"}));
}

TEST_F(EditArchiveWin, ACancelledChangeLeavesTheArchiveAsItWas) {
  // The archiver has written the copy and the stand-in holds: the cancel comes before the copy
  // is put in place.
  for (const auto& format : kFormats) {
    for (const auto& change : changes()) {
      SCOPED_TRACE(format + " " + change.name);
      const std::string dir = "cancel-" + format + "-" + change.name;
      useEngine(test::realEngineDir());
      const std::string archive = make(format, dir);
      const std::string original = readFile(pathFromUtf8(archive));
      fs::remove(at("started"));
      holdEngine();
      ojson t;
      std::thread run([&] { t = change.run(*this, archive); });
      // Bounded: a change that never reaches the archiver fails here instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (!fs::exists(at("started")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(fs::exists(at("started"))) << "the archiver never held the change";
      const int cancelled = test::cancelRunningTasks(*app);
      run.join();
      EXPECT_EQ(cancelled, 1);
      EXPECT_EQ(t["status"], "failed") << toJsonText(t);
      EXPECT_EQ(t["error"], "已取消");
      EXPECT_EQ(readFile(pathFromUtf8(archive)), original);
      EXPECT_EQ(namesIn(at(dir)), std::vector<std::string>{"x." + format});
    }
  }
}

// What the archiver is given for a source added into a folder: real folders, each file the same
// file as the source (a write through one shows in the other) unless the source is read-only,
// which is copied and left as it was.
TEST(StageSourceWin, LinksFilesCopiesReadOnlyOnesAndMakesFoldersAnew) {
  test::TempDir tmp;
  auto at = [&tmp](const std::string& rel) { return tmp.path() / pathFromUtf8(rel); };
  writeFile(at("src/报告.txt"), "报告");
  writeFile(at("src/只读.txt"), "只读");
  fs::permissions(at("src/只读.txt"), fs::perms::owner_read, fs::perm_options::replace);
  writeFile(at("src/资料夹/内容.txt"), "资料");
  writeFile(at("src/资料夹/深/更深.txt"), "更深");
  fs::create_directories(at("src/资料夹/空夹"));
  fs::create_directories(at("stage"));

  EXPECT_FALSE(stageSource(at("src/报告.txt"), at("stage/报告.txt")));
  EXPECT_FALSE(stageSource(at("src/只读.txt"), at("stage/只读.txt")));
  EXPECT_FALSE(stageSource(at("src/资料夹"), at("stage/资料夹")));
  EXPECT_TRUE(stageSource(at("src/没有.txt"), at("stage/没有.txt")));

  std::map<std::string, std::string> staged;
  for (const auto& e : fs::recursive_directory_iterator(at("stage"))) {
    EXPECT_FALSE(e.is_symlink()) << utf8Of(e.path());
    staged[genericUtf8Of(e.path().lexically_relative(at("stage")))] =
        e.is_directory() ? "<folder>" : readFile(e.path());
  }
  const std::map<std::string, std::string> want = {
      {"报告.txt", "报告"},        {"只读.txt", "只读"},      {"资料夹", "<folder>"},
      {"资料夹/内容.txt", "资料"}, {"资料夹/深", "<folder>"}, {"资料夹/深/更深.txt", "更深"},
      {"资料夹/空夹", "<folder>"}};
  EXPECT_EQ(staged, want);

  // Linked: one file under two names.
  std::ofstream(at("stage/资料夹/内容.txt"), std::ios::binary | std::ios::app) << "+";
  EXPECT_EQ(readFile(at("src/资料夹/内容.txt")), "资料+");
  // Copied: the staged one can be written and removed, the source stays read-only.
  EXPECT_FALSE(readOnly(at("stage/只读.txt")));
  EXPECT_TRUE(readOnly(at("src/只读.txt")));
  std::error_code ec;
  fs::remove_all(at("stage"), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(readFile(at("src/只读.txt")), "只读");
  EXPECT_EQ(readFile(at("src/报告.txt")), "报告");
  fs::permissions(at("src/只读.txt"), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
}  // namespace tdr
