// The engine's operations against the installed 7zz.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "engine/jobs/commands.h"
#include "engine/read/engine_info.h"
#include "engine/run/process.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

// Whether text is head, a version "major.minor" of digits, then tail.
bool namesAVersion(const std::string& text, const std::string& head, const std::string& tail) {
  // The size test keeps head and tail from sharing characters. With head "ab" and tail "bc", the
  // text "abc" passes the first two tests, and 3 - 2 - 2 would wrap round to a huge length in the
  // substr below.
  if (!text.starts_with(head) || !text.ends_with(tail) || text.size() < head.size() + tail.size())
    return false;
  const std::string v = text.substr(head.size(), text.size() - head.size() - tail.size());
  const size_t dot = v.find('.');
  // An empty part is refused, so "26." and ".04" are no versions.
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The split is at the first dot, so a second one lands in the minor part and fails there:
  // "24.09.1" leaves "09.1", which isn't all digits.
  return dot != std::string::npos && digits(std::string_view(v).substr(0, dot)) &&
         digits(std::string_view(v).substr(dot + 1));
}

namespace fs = std::filesystem;
using test::fixture;
using test::readFile;
using test::RealEngine;
using test::writeFile;

// Gives the members' paths in sorted order, so that the tests can compare whole lists without
// depending on the order in which the archiver stored them.
std::vector<std::string> entryPaths(const ojson& listing) {
  std::vector<std::string> paths;
  for (const auto& e : listing["entries"]) {
    // The archive's own block carries a Type.
    if (!e.contains("Type") && e.contains("Path")) paths.push_back(e["Path"]);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Restores the working folder; 7-Zip resolves relative paths against it.
class CwdGuard {
 public:
  // The old folder is read in the initializer, before the body changes it. If the change throws,
  // the object was never made and the working folder is still the old one.
  explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST_F(RealEngine, ProbeReportsTheInstalledEngine) {
  ojson r = call("TdrCheckEngine", ojson::array());
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  // The probe must report the very file in the configured folder, not another 7zz found elsewhere
  // on the machine.
  EXPECT_EQ(r["exe"], test::realEngineDir() + "/" + std::string(engineFileName()));
  EXPECT_TRUE(r["version"].get<std::string>().starts_with("7-Zip"));
  // The bundled one is the official 7-Zip that reads RAR.
  if (test::realEngineDir() != "/usr/bin") {
    // The spaces around the name make this match a column of the archiver's format table and not a
    // part of a longer word.
    EXPECT_NE(app->engine.run7z(std::stop_token(), {"i"}).stdoutText.find("  Rar5  "),
              std::string::npos);
  }
  EXPECT_EQ(r["formats"], true);
  EXPECT_NE(std::ranges::find(r["methods"], ojson("LZMA2")), r["methods"].end());
  // Debian's 7-Zip reads zstd but writes none of the fork's formats or methods.
  // Debian's own zstd, brotli and lz4 write theirs where they are installed.
  ojson formats = {"7z", "zip", "tar", "gzip", "bzip2", "xz"};
  // A format that format_needs lists is expected to be absent from the writable ones. The arrays
  // are compared in order, so these three have to be appended in the order the engine reports
  // them.
  for (const std::string f : {"zst", "br", "lz4"})
    if (!r["format_needs"].contains(f)) formats.push_back(f);
  EXPECT_EQ(r["writable_formats"], formats);
  EXPECT_EQ(r["writable_methods"], ojson({"LZMA2", "PPMd", "Deflate", "Copy"}));
  EXPECT_EQ(r["encryption_methods"], ojson({"7zAES"}));

  ojson info = call("TdrAppInfo", ojson::array());
  const std::string version = r["version"];
  // Comparing with engineTexts alone would let a fault in that function pass on both sides, so the
  // form of the note is checked on its own as well.
  EXPECT_EQ(info["engine_note"], engineTexts(version).note);
  EXPECT_TRUE(namesAVersion(info["engine_note"].get<std::string>(), "基于 7-Zip ", " 引擎"))
      << info["engine_note"];
  EXPECT_EQ(info["engine_line"], engineTexts(version).line);
}

// An engine that answers `i` with a fixed text, for an engine other than the installed one.
void writeScriptEngine(const fs::path& dir, const std::string& text) {
  // The script prints the text whatever arguments it gets. The quoted 'EOF' keeps the shell from
  // expanding $ or backticks in it. The text has to end in a line break, or the closing EOF would
  // be joined to its last line and not end the input.
  writeFile(dir / engineFileName(), "#!/bin/sh\ncat <<'EOF'\n" + text + "EOF\n");
  // Without the execute bit the file could not be started as an engine.
  fs::permissions(dir / engineFileName(), fs::perms::owner_all);
}

TEST_F(RealEngine, EngineLineFollowsTheEngineFound) {
  const std::string fork = fixture("info-zs-fork-handmade.txt");
  writeScriptEngine(path("fork"), fork);
  ojson real = call("TdrAppInfo", ojson::array());
  // Kept for the end of the test, where going back to the first folder has to give the same note
  // again.
  const std::string realNote = real["engine_note"];
  EXPECT_EQ(realNote.find("zstd"), std::string::npos) << realNote;

  // The folder is changed while the app runs, and the next call must already describe the new
  // engine.
  app->updateConfig([&](AppConfig& c) { c.EngineDir = str("fork"); });
  ojson info = call("TdrAppInfo", ojson::array());
  EXPECT_EQ(info["engine_note"], "基于 7-Zip-zstd-crypto (7-Zip 26.04 ZS) 引擎");
  EXPECT_EQ(info["engine_line"], "7-Zip ZS 引擎");
  ojson probe = call("TdrCheckEngine", ojson::array());
  // The number comes from what the fork's answer says it can write, against at most nine for the
  // installed engine in the test above.
  EXPECT_EQ(probe["writable_formats"].size(), 11u) << toJsonText(probe);

  // The same file rewritten is another engine.
  writeScriptEngine(path("fork"), "\n7-Zip 24.09 (x64) : Copyright\n");
  EXPECT_EQ(call("TdrAppInfo", ojson::array())["engine_note"], "基于 7-Zip 24.09 引擎");
  // An engine whose answer can't be read at all offers every choice.
  EXPECT_EQ(call("TdrCheckEngine", ojson::array())["writable_methods"].size(), 10u);

  fs::remove(path("fork") / engineFileName());
  // With the file gone the note loses its version but still reads as a sentence. It must not go on
  // naming the engine that was there a moment ago.
  EXPECT_EQ(call("TdrAppInfo", ojson::array())["engine_note"], "基于 7-Zip 引擎");
  app->updateConfig([](AppConfig& c) { c.EngineDir = test::realEngineDir(); });
  EXPECT_EQ(call("TdrAppInfo", ojson::array())["engine_note"], realNote);
}

TEST_F(RealEngine, AnEngineThatDoesNotAnswerLeavesTheInfoUnnamed) {
  // With exec the sleep takes the place of the shell, so ending the engine's process ends the
  // sleep too and leaves no child behind.
  writeFile(path("mute") / engineFileName(), "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(path("mute") / engineFileName(), fs::perms::owner_all);
  app->updateConfig([&](AppConfig& c) { c.EngineDir = str("mute"); });
  ojson info = call("TdrAppInfo", ojson::array());
  // A silent engine costs no more than the version: the call itself succeeds, with the same text
  // as when the engine file is missing.
  EXPECT_EQ(info["code"], 0);
  EXPECT_EQ(info["engine_note"], "基于 7-Zip 引擎");
}

TEST_F(RealEngine, PasswordOnlyForFormatsThatEncrypt) {
  writeFile(path("a.txt"), "alpha");
  struct Case {
    std::string format;
    bool encrypts;
    // It differs from the request's word in three rows: zst is shown as zstd, br as brotli and liz
    // as lizard. The rows that encrypt leave it empty, since they are not refused.
    std::string name;  // as the refusal names it
  };
  const std::vector<Case> table = {
      {"7z", true, ""},        {"zip", true, ""},         {"tar", false, "tar"},
      {"gzip", false, "gzip"}, {"bzip2", false, "bzip2"}, {"xz", false, "xz"},
      {"zst", false, "zstd"},  {"br", false, "brotli"},   {"lz4", false, "lz4"},
      {"lz5", false, "lz5"},   {"liz", false, "lizard"},  {"rar", false, "rar"}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.format);
    const std::string archive = str("out." + c.format);
    const ojson req = {{"archive", archive},
                       {"sources", {str("a.txt")}},
                       {"format", c.format},
                       {"password", "pw"}};
    if (!c.encrypts) {
      // The number of tasks is taken before the call. The refusal must come as the call's own
      // answer, with no failed task left in the user's list and no file on disk.
      const size_t before = app->tasks.TdrListTasks()["tasks"].size();
      ojson r = call("TdrCompress", ojson::array({req}));
      EXPECT_EQ(r["code"], -1);
      EXPECT_EQ(r["msg"], c.name + " 格式不支持加密，请改用 7z 或 zip，或不设密码");
      EXPECT_EQ(app->tasks.TdrListTasks()["tasks"].size(), before);
      EXPECT_FALSE(fs::exists(archive));
      continue;
    }
    ojson t = compress(req);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // Listed with the password, the archive must report itself as encrypted, which shows that the
    // password was used and not quietly dropped.
    ojson l = call("TdrListArchive", ojson::array({archive, "pw"}));
    EXPECT_EQ(l["summary"]["encrypted"], true) << toJsonText(l);
  }
  // Without a password those formats are still made.
  ojson t =
      compress({{"archive", str("plain.tar")}, {"sources", {str("a.txt")}}, {"format", "tar"}});
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
}

// Covers two ways to have no engine: a configured folder without the program, and no folder
// configured. A task reports the reason in its error, a direct call in its msg.
TEST_F(RealEngine, MissingEngineFailsEveryOperationWithItsMessage) {
  const std::string empty = str("no-engine");
  fs::create_directories(empty);
  app->updateConfig([&](AppConfig& c) { c.EngineDir = empty; });
  const std::string missing = "引擎目录缺少 " + std::string(engineFileName()) + ": " + empty;
  EXPECT_EQ(call("TdrCheckEngine", ojson::array())["msg"], missing);
  writeFile(path("a.txt"), "a");
  ojson t = compress({{"archive", str("a.7z")}, {"sources", {str("a.txt")}}, {"format", "7z"}});
  EXPECT_EQ(t["status"], "failed");
  // The task carries the same sentence as the probe, word for word and without a prefix.
  EXPECT_EQ(t["error"], missing);

  app->updateConfig([](AppConfig& c) { c.EngineDir.clear(); });
  ojson u = compress({{"archive", str("a.7z")}, {"sources", {str("a.txt")}}});
  EXPECT_EQ(u["status"], "failed");
  // The exact words for an unset folder aren't fixed here. The task has to pass on what
  // sevenZExe() says, and that has to name the program file.
  EXPECT_EQ(u["error"], app->engine.sevenZExe().error());
  EXPECT_NE(u["error"].get<std::string>().find(engineFileName()), std::string::npos);
  ojson l = call("TdrListArchive", ojson::array({str("a.7z"), ""}));
  // Listing puts its own prefix before the same reason. The raw field is there but empty, since no
  // archiver ran to print anything.
  EXPECT_EQ(l["msg"], "读取归档失败: " + app->engine.sevenZExe().error());
  EXPECT_EQ(l["raw"], "");
}

TEST_F(RealEngine, EncryptedHeadersThenAddWithTheSamePassword) {
  // The space and the letters outside ASCII test that the password reaches the archiver unchanged
  // on each of the paths below.
  const std::string pw = "pw Ünï 1";
  writeFile(path("src/a.txt"), "alpha");
  writeFile(path("src/sub/b.txt"), "beta");
  writeFile(path("more.txt"), "more");
  const std::string archive = str("enc.7z");
  // Kept in a variable because the second compression sends it again with other sources, and so
  // with the same password and header encryption.
  ojson req = {
      {"archive", archive}, {"sources", {str("src")}}, {"format", "7z"},     {"method", "LZMA2"},
      {"level", 5},         {"password", pw},          {"enc_headers", true}};
  ojson t = compress(req);
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(t["title"], "压缩: enc.7z");
  EXPECT_EQ(t["result"], "压缩完成: " + archive);
  EXPECT_EQ(t["detail"], "完成");
  EXPECT_EQ(t["progress"], 100);

  // The names are encrypted too: without the password there is nothing to list.
  ojson closed = call("TdrListArchive", ojson::array({archive, ""}));
  EXPECT_EQ(closed["code"], -1);
  EXPECT_EQ(closed["msg"], "读取归档失败: 此归档已加密，需要输入密码");
  // This field tells a password that is missing from one that is wrong: it is true for the empty
  // password here and false for the wrong one below, where the message says what happened instead.
  EXPECT_EQ(closed["need_password"], true);
  ojson wrong = call("TdrListArchive", ojson::array({archive, "not it"}));
  EXPECT_TRUE(wrong["msg"].get<std::string>().starts_with("读取归档失败: 密码错误 ("))
      << toJsonText(wrong);
  EXPECT_EQ(wrong["need_password"], false);

  // The target exists by now, so this job adds to it. The listing below must show more.txt next to
  // the first job's entries, not in place of them.
  req["sources"] = {str("more.txt")};
  ojson added = compress(req);
  EXPECT_EQ(added["status"], "done") << toJsonText(added);

  ojson l = call("TdrListArchive", ojson::array({archive, pw}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  // Folders are entries of their own, so two folders and three files make five paths.
  EXPECT_EQ(entryPaths(l),
            (std::vector<std::string>{"more.txt", "src", "src/a.txt", "src/sub", "src/sub/b.txt"}));
  EXPECT_EQ(l["summary"]["type"], "7z");
  // Searched for and not compared, because the method text may name the compression method beside
  // the encryption.
  EXPECT_NE(l["summary"]["method"].get<std::string>().find("7zAES"), std::string::npos);
  EXPECT_EQ(l["summary"]["encrypted"], true);

  ojson tested = runJob("TdrTestArchive", ojson::array({archive, pw}));
  EXPECT_EQ(tested["status"], "done") << toJsonText(tested);
}

TEST_F(RealEngine, PasswordWithLineBreakStartsNothing) {
  writeFile(path("a.txt"), "a");
  // A line break would end the password early on standard input.
  ojson t = compress({{"archive", str("a.7z")},
                      {"sources", {str("a.txt")}},
                      {"format", "7z"},
                      {"password", "two\nlines"}});
  // This refusal shows up as a failed task. The test asks for some error text without fixing its
  // words, and for no archive on disk.
  EXPECT_EQ(t["status"], "failed");
  EXPECT_FALSE(t["error"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(path("a.7z")));
  ojson l = call("TdrListArchive", ojson::array({str("a.7z"), "cr\r"}));
  EXPECT_EQ(l["code"], -1);
}

TEST_F(RealEngine, FormatTheArchiverCannotWriteFailsWithItsMessage) {
  writeFile(path("a.txt"), "a");
  for (const char* format : {"lz5", "liz"}) {
    const std::string archive = str(std::string("x.") + format);
    ojson t = compress({{"archive", archive}, {"sources", {str("a.txt")}}, {"format", format}});
    EXPECT_EQ(t["status"], "failed") << format;
    // The part in brackets is the archiver's own message, put after the translated one. The
    // request was let through and a task started, unlike the password refusals that end at the
    // call.
    EXPECT_EQ(t["error"], "引擎不能写入这种归档格式 (Unsupported archive type)") << toJsonText(t);
    EXPECT_FALSE(fs::exists(archive)) << format;
  }
}

TEST_F(RealEngine, ListWithAndWithoutPassword) {
  writeFile(path("src/a.txt"), "alpha alpha");
  writeFile(path("src/b.txt"), "beta");
  const std::string archive = str("files.7z");
  ojson t = compress({{"archive", archive},
                      {"sources", {str("src/a.txt"), str("src/b.txt")}},
                      {"format", "7z"},
                      {"password", "secret"}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  // The headers aren't encrypted here, so the names can be read without the password, and both
  // rounds must give the same listing.
  for (const char* pw : {"", "secret"}) {
    SCOPED_TRACE(pw);
    ojson l = call("TdrListArchive", ojson::array({archive, pw}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    EXPECT_EQ(entryPaths(l), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(l["entries"].size(), 3u);  // the archive's block and two members
    EXPECT_EQ(l["summary"]["type"], "7z");
    EXPECT_NE(l["summary"]["method"].get<std::string>().find("7zAES"), std::string::npos);
    EXPECT_EQ(l["summary"]["encrypted"], true);
    // The size the archiver reports for the archive has to match the file on disk to the byte.
    EXPECT_EQ(l["summary"]["physical_size"], static_cast<int64_t>(fs::file_size(archive)));
  }
  ojson missing = call("TdrListArchive", ojson::array({str("nothing.7z"), ""}));
  EXPECT_EQ(missing["code"], -1);
  EXPECT_TRUE(missing["msg"].get<std::string>().starts_with("读取归档失败: "));
  // A failed read still carries the raw field, so a caller can read it without testing for it
  // first.
  EXPECT_TRUE(missing.contains("raw"));
  // An empty path is answered with a request to choose a file, without the prefix that marks a
  // failed read.
  EXPECT_EQ(call("TdrListArchive", ojson::array({"", ""}))["msg"], "请选择归档文件");
}

TEST_F(RealEngine, TestWithRightAndWrongPassword) {
  writeFile(path("src/a.txt"), std::string(5000, 'a'));
  // A wrong password comes to light at different points: with plain headers when the file's data
  // fails its check, with encrypted ones already on opening. Both have to end in the same kind of
  // message.
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers);
    const std::string archive = str(headers ? "h.7z" : "p.7z");
    ojson c = compress({{"archive", archive},
                        {"sources", {str("src")}},
                        {"format", "7z"},
                        {"password", "right"},
                        {"enc_headers", headers}});
    ASSERT_EQ(c["status"], "done") << toJsonText(c);
    ojson ok = runJob("TdrTestArchive", ojson::array({archive, "right"}));
    EXPECT_EQ(ok["status"], "done");
    // The source is the folder src with a.txt in it, so the folder counts as one item beside the
    // file.
    EXPECT_EQ(ok["result"], "测试通过：1 个文件，1 个文件夹");
    EXPECT_EQ(ok["title"], "测试: " + fs::path(archive).filename().string());
    ojson bad = runJob("TdrTestArchive", ojson::array({archive, "wrong"}));
    EXPECT_EQ(bad["status"], "failed");
    // Just the start is fixed, which leaves room for a different reason after it in the two
    // rounds.
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("密码错误")) << toJsonText(bad);
  }
}

TEST_F(RealEngine, ExtractWithOverwriteAndWithSkip) {
  writeFile(path("src/a.txt"), "new a");
  writeFile(path("src/b.txt"), "new b");
  const std::string archive = str("ab.zip");
  ASSERT_EQ(compress({{"archive", archive},
                      {"sources", {str("src/a.txt"), str("src/b.txt")}},
                      {"format", "zip"}})["status"],
            "done");
  const std::string dest = str("dest");
  writeFile(path("dest/a.txt"), "old a");

  // Neither a conflict word nor the flag is given, so this also fixes the default: a file that is
  // in the way stays. Of the two members a.txt is skipped and b.txt written, which gives the 1 and
  // 1 below.
  ojson skip = runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", dest}}}));
  EXPECT_EQ(skip["status"], "done") << toJsonText(skip);
  EXPECT_EQ(skip["result"],
            "解压完成: " + dest + "（写入 1 个文件；跳过 1 个已存在的项，原文件保留）");
  EXPECT_EQ(skip["title"], "解压: ab.zip");
  EXPECT_EQ(readFile(path("dest/a.txt")), "old a");
  EXPECT_EQ(readFile(path("dest/b.txt")), "new b");

  // The flag alone, without a conflict word, is enough to have a.txt replaced.
  ojson over = runJob("TdrExtract",
                      ojson::array({{{"archive", archive}, {"dest", dest}, {"overwrite", true}}}));
  EXPECT_EQ(over["status"], "done") << toJsonText(over);
  EXPECT_EQ(readFile(path("dest/a.txt")), "new a");
}

TEST_F(RealEngine, ZipPasswordMeansAes256OnDiskAndZipCryptoOnlyWhenChosen) {
  writeFile(path("a.txt"), "alpha");
  // The empty method is what a request without a choice amounts to, and it must give the stronger
  // encryption. ZipCrypto has to be asked for by name.
  for (const auto& [method, shown] : std::vector<std::pair<std::string, std::string>>{
           {"", "AES-256"}, {"ZipCrypto", "ZipCrypto"}}) {
    SCOPED_TRACE(method);
    // The method is part of the file name, so the second round makes a new archive and doesn't add
    // to the first.
    const std::string archive = str("enc" + method + ".zip");
    ojson t = compress({{"archive", archive},
                        {"sources", {str("a.txt")}},
                        {"format", "zip"},
                        {"enc_method", method},
                        {"password", "pw"}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // The archiver's own account of what it wrote.
    RunOutput r = app->engine.run7z(std::stop_token{}, listArgs(archive), {}, std::string("pw"));
    ASSERT_TRUE(r.ok()) << r.failure;
    // The listing may name the compression method after the encryption, so the search ends with
    // the encryption's name.
    EXPECT_NE(r.stdoutText.find("Method = " + shown), std::string::npos) << r.stdoutText;
  }
}

TEST_F(RealEngine, AVolumeSizeTheArchiverCantTakeIsRefusedBeforeAnyTask) {
  writeFile(path("a.txt"), "alpha");
  const size_t before = app->tasks.TdrListTasks()["tasks"].size();
  // In turn: zero, a negative number, an unknown unit, a unit without a number, a fraction, a size
  // with a further switch behind it, and leading zeros.
  for (const std::string v : {"0m", "-5m", "12x", "m", "1.5g", "10m -r", "0010k"}) {
    ojson r = call("TdrCompress", ojson::array({{{"archive", str("v.7z")},
                                                 {"sources", {str("a.txt")}},
                                                 {"format", "7z"},
                                                 {"volumes", v}}}));
    EXPECT_EQ(r["code"], -1) << v;
    EXPECT_TRUE(r["msg"].get<std::string>().starts_with("分卷大小无效")) << toJsonText(r);
  }
  EXPECT_EQ(app->tasks.TdrListTasks()["tasks"].size(), before);
  // A size of the archiver's own form is taken: 3 KiB volumes of an 8 KiB file.
  test::writeRandomFile(path("b.bin"), 8192);
  // At level 0 the 8192 random bytes are stored as they are. Volumes of 3072 bytes hold 6144 in
  // the first two, and the remaining 2048 with the headers go into the third.
  ojson t = compress({{"archive", str("w.7z")},
                      {"sources", {str("b.bin")}},
                      {"format", "7z"},
                      {"level", 0},
                      {"volumes", "3k"}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_TRUE(fs::exists(path("w.7z.001")));
  EXPECT_TRUE(fs::exists(path("w.7z.003")));
}

TEST_F(RealEngine, ZipPasswordTheArchiverRefusesIsRefusedBeforeAnyTask) {
  writeFile(path("a.txt"), "alpha");
  const size_t before = app->tasks.TdrListTasks()["tasks"].size();
  // Two passwords with letters outside ASCII and one with a control character. All three must be
  // turned down with the same opening words.
  for (const std::string pw : {"密码", "pässword", "tab\there"}) {
    ojson r = call("TdrCompress", ojson::array({{{"archive", str("c.zip")},
                                                 {"sources", {str("a.txt")}},
                                                 {"format", "zip"},
                                                 {"password", pw}}}));
    EXPECT_EQ(r["code"], -1);
    EXPECT_TRUE(r["msg"].get<std::string>().starts_with("zip 密码只能包含")) << toJsonText(r);
  }
  // As with the volume sizes, a refusal leaves neither a task nor a file.
  EXPECT_EQ(app->tasks.TdrListTasks()["tasks"].size(), before);
  EXPECT_FALSE(fs::exists(path("c.zip")));
  // The same password is fine in a 7z archive.
  ojson t = compress({{"archive", str("c.7z")},
                      {"sources", {str("a.txt")}},
                      {"format", "7z"},
                      {"password", "密码"}});
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
}

TEST_F(RealEngine, ExistingFilesAreFoundAndRenameKeepsBoth) {
  writeFile(path("src/a.txt"), "new a");
  writeFile(path("src/b.txt"), "new b");
  const std::string archive = str("ab.7z");
  ASSERT_EQ(compress({{"archive", archive}, {"sources", {str("src")}}, {"format", "7z"}})["status"],
            "done");
  const std::string dest = str("dest");
  writeFile(path("dest/src/a.txt"), "old a");

  // Six names are asked for. The folder src, the absent b.txt, the path that climbs out through
  // ".." and the absolute one don't count, which leaves two.
  ojson found =
      call("TdrFindExisting", ojson::array({dest,
                                            {"src", "src/a.txt", "src/b.txt", "../dest/src/a.txt",
                                             str("dest/src/a.txt"), "./src//a.txt"}}));
  ASSERT_EQ(found["code"], 0) << toJsonText(found);
  // The folder takes new files in; nothing outside dest counts, nor an absolute name, which is
  // never written there; "./" and doubled slashes are the same place.
  EXPECT_EQ(found["count"], 2);
  // Both remaining names mean the same file, yet each counts, and each is given back as it was
  // written in the request, not in a tidied form.
  EXPECT_EQ(found["examples"], ojson({"src/a.txt", "./src//a.txt"}));

  // The two settings contradict each other here: the conflict word has to win over the flag, or
  // the user's a.txt would be lost.
  ojson renamed = runJob(
      "TdrExtract",
      ojson::array(
          {{{"archive", archive}, {"dest", dest}, {"overwrite", true}, {"conflict", "rename"}}}));
  EXPECT_EQ(renamed["status"], "done") << toJsonText(renamed);
  EXPECT_EQ(readFile(path("dest/src/a.txt")), "old a");
  // The number goes before the extension, so the renamed file keeps its type.
  EXPECT_EQ(readFile(path("dest/src/a_1.txt")), "new a");
  EXPECT_EQ(readFile(path("dest/src/b.txt")), "new b");

  ojson bad = call("TdrExtract",
                   ojson::array({{{"archive", archive}, {"dest", dest}, {"conflict", "always"}}}));
  // An unknown conflict word is refused by the call itself and not taken as one of the known
  // modes.
  EXPECT_EQ(bad["code"], -1);
}

TEST_F(RealEngine, ChosenDigestsEqualTheSystemTools) {
  writeFile(path("one.txt"), "first file\n");
  test::writeRandomFile(path("two.bin"), 1 << 20);
  const std::vector<std::string> files = {str("one.txt"), str("two.bin")};
  ojson r = call("TdrHashWith", ojson::array({files, {"MD5", "SHA1", "CRC32"}}));
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  // The algorithms were asked for as MD5, SHA1, CRC32. The answer has an order of its own,
  // whatever the order of the request.
  EXPECT_EQ(r["algorithms"], ojson({"CRC32", "SHA1", "MD5"}));
  ASSERT_EQ(r["results"].size(), 2u) << toJsonText(r);
  // The width is the digest's length in hex digits, four bits each: 160 / 4 = 40 for SHA-1 and 128
  // / 4 = 32 for MD5. The tools print the digest first on each line, so that many characters are
  // cut from its start.
  for (const auto& [tool, key, width] : std::vector<std::tuple<std::string, std::string, size_t>>{
           {"sha1sum", "sha1", 40}, {"md5sum", "md5", 32}}) {
    std::string cmd = tool + " '" + files[0] + "' '" + files[1] + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[4096];
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(std::fgets(line, sizeof line, p));
      EXPECT_EQ(r["results"][i][key], std::string(line, width)) << tool;
      // A digest that wasn't chosen must be absent, not empty.
      EXPECT_FALSE(r["results"][i].contains("sha256"));
    }
    EXPECT_EQ(::pclose(p), 0);
  }
  // No system tool is run for CRC32, so its length alone is checked: 32 bits are 8 hex digits,
  // leading zeros included.
  EXPECT_EQ(r["results"][0]["crc32"].get<std::string>().size(), 8u);

  // An empty choice and an unknown name each get their own message. The second names the algorithm
  // it turned down.
  for (const auto& [algorithms, msg] : std::vector<std::pair<ojson, std::string>>{
           {ojson::array(), "请选择校验算法"}, {{"SHA512"}, "不支持的校验算法: SHA512"}}) {
    ojson bad = call("TdrHashWith", ojson::array({files, algorithms}));
    EXPECT_EQ(bad["code"], -1);
    EXPECT_EQ(bad["msg"], msg);
  }
}

TEST_F(RealEngine, HashEqualsSha256sum) {
  writeFile(path("one.txt"), "first file\n");
  test::writeRandomFile(path("two.bin"), 3 << 20);
  std::vector<std::string> files = {str("one.txt"), str("two.bin")};
  ojson r = call("TdrHash", ojson::array({files}));
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  const std::string version = call("TdrCheckEngine", ojson::array())["version"];
  EXPECT_EQ(r["note"], engineTexts(version).hashNote);
  // The note has to hold a version of two numbers between these two texts, checked apart from
  // engineTexts, which made the expected value above.
  EXPECT_TRUE(namesAVersion(r["note"].get<std::string>(), "引擎: 7-Zip ", " SHA256")) << r["note"];
  ASSERT_EQ(r["results"].size(), 2u) << toJsonText(r);

  std::string cmd = "sha256sum '" + files[0] + "' '" + files[1] + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[4096];
  // sha256sum prints one line per file in the order given, so line i belongs to files[i], and the
  // engine's results have to keep that order too.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(std::fgets(line, sizeof line, p));
    EXPECT_EQ(r["results"][i]["sha256"], std::string(line, 64));
    EXPECT_EQ(r["results"][i]["file"], files[i]);
  }
  EXPECT_EQ(::pclose(p), 0);

  ojson missing = call("TdrHash", ojson::array({{str("absent.txt")}}));
  EXPECT_EQ(missing["code"], -1);
  // A file that can't be read fails the call under the hash prefix, while an empty list gets a
  // plain request to choose files.
  EXPECT_TRUE(missing["msg"].get<std::string>().starts_with("哈希失败: "));
  EXPECT_EQ(call("TdrHash", ojson::array({ojson::array()}))["msg"], "请选择文件");
}

// Chinese text goes through each place a name or secret can pass: source folder, file name,
// contents, archive name, password and destination. The headers are encrypted, so the names inside
// must also survive that on the way back.
TEST_F(RealEngine, ChineseNamesAndPasswordRoundTrip) {
  const std::string pw = "中文密码口令";
  writeFile(path("中文目录/文件一.txt"), "你好，世界");
  const std::string archive = str("归档.7z");
  ojson c = compress({{"archive", archive},
                      {"sources", {str("中文目录")}},
                      {"format", "7z"},
                      {"password", pw},
                      {"enc_headers", true}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  EXPECT_EQ(c["title"], "压缩: 归档.7z");

  ojson l = call("TdrListArchive", ojson::array({archive, pw}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  EXPECT_EQ(entryPaths(l), (std::vector<std::string>{"中文目录", "中文目录/文件一.txt"}));

  ojson x = runJob("TdrExtract",
                   ojson::array({{{"archive", archive}, {"dest", str("解压")}, {"password", pw}}}));
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_EQ(readFile(path("解压/中文目录/文件一.txt")), "你好，世界");
}

TEST_F(RealEngine, NamesThatLookLikeSwitches) {
  // The names below have to be relative. In an absolute path the dash or the "@" would not be the
  // first character, and there would be nothing to mistake for a switch.
  CwdGuard cwd(tmp.path());
  writeFile(path("-dash.txt"), "dash");
  writeFile(path("@at.txt"), "at");
  // 7-Zip takes an argument that starts with "-" as a switch and one that starts with "@" as a
  // file holding a list of names. Both have to arrive as plain file names, and so does the
  // archive's own name.
  ojson c =
      compress({{"archive", "-out.7z"}, {"sources", {"-dash.txt", "@at.txt"}}, {"format", "7z"}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  EXPECT_EQ(c["title"], "压缩: -out.7z");
  EXPECT_EQ(c["result"], "压缩完成: -out.7z");
  EXPECT_TRUE(fs::exists(path("-out.7z")));

  ojson l = call("TdrListArchive", ojson::array({"-out.7z", ""}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  // The list file reading would have failed or packed something else, so seeing exactly these two
  // names shows that both were taken literally.
  EXPECT_EQ(entryPaths(l), (std::vector<std::string>{"-dash.txt", "@at.txt"}));

  ojson t = runJob("TdrTestArchive", ojson::array({"-out.7z", ""}));
  EXPECT_EQ(t["result"], "测试通过：2 个文件，0 个文件夹");
  // The destination starts with a dash as well, so the extraction has two such names to pass on.
  ojson x = runJob("TdrExtract", ojson::array({{{"archive", "-out.7z"}, {"dest", "-dest"}}}));
  EXPECT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_EQ(readFile(path("-dest/@at.txt")), "at");

  // Hashing hands over file names by its own route, so the same two are tried there too.
  ojson h = call("TdrHash", ojson::array({{"-dash.txt", "@at.txt"}}));
  ASSERT_EQ(h["code"], 0) << toJsonText(h);
  EXPECT_EQ(h["results"].size(), 2u);
}

}  // namespace
}  // namespace tdr
