// The operations answer the same on every platform for the same archives: each archive below is
// listed, tested, extracted and its files hashed with the platform's real archiver (7zz here,
// 7z.exe on Windows), and every answer is held against the one expected value in the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_path.h"
#include "engine/seven_z_engine.h"
#include "tasks/registry.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/real/legacy_zip.h"
#include "tests/support/temp_dir.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kArchiver = "7z.exe";
#else
constexpr const char* kArchiver = "7zz";
#endif

// The bundled archiver beside the build's programs, else the system's.
std::string archiverDir() {
  const fs::path bundled = fs::path(TDR_BINARY_DIR) / "engine";
  if (fs::exists(bundled / kArchiver)) return utf8Of(bundled);
  return "/usr/bin";
}

// One file of an archive: its path as listed, its bytes, and their digests.
struct Member {
  std::string path;
  std::string data;
  std::string crc32;
  std::string sha256;
};

const Member kHello{"中文/你好.txt", "你好，世界\n", "5e7d66a4",
                    "250f02e4c4ac31c5a20a6e042efa84eaebe75933b8142264db9485ddb1fbbb06"};
const Member kEmoji{"中文/深/emoji 😀.txt", "emoji 😀 表情\n", "513dfaf1",
                    "41fc875bcf16ef9fc6f8f3cd998c0b3756146f3429356f70b2b686f17eaee507"};
const Member kPlain{"plain.txt", "plain text\n", "f7293622",
                    "c30a92f9ef889c07c781a7cf99f5b71415d4d1289e84473d1b9e6f01feffc62d"};
const Member kGbk{"资料/说明.txt", "GBK 名字\n", "4056f4bb",
                  "1c32f7ebcdbdf835aca20933e91295315f186338655fb8b2f3761c25182b88b2"};
// Bytes that don't compress, so that an archive of them spans several small volumes.
std::string noise(size_t n) {
  std::string out;
  uint32_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<char>((x >> 16) & 0xFF));
  }
  return out;
}

const Member kNoise{"分卷/噪声.bin", noise(5000), "635666a9",
                    "7594b687d7316e4140c522b6e230cf453e0e2ebc045548cd2ea2153ef11abc09"};
const Member kSecret{"机密/内容.txt", "密码保护的内容\n", "37a491e3",
                     "3e7417b14693305c244b0de54c6266e168a3a49c1b6e0dd8e5d80aed82faf515"};

struct Case {
  std::string label;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }
  // How the archive comes about: "compress:<format>" by our compress job from the members'
  // files, "legacy-zip" written byte by byte with GBK names and no UTF-8 flag.
  std::string make;
  std::string archiveName;
  std::string password;
  bool encryptNames = false;
  std::vector<Member> members;
  std::string type;          // the archive's type as the listing says it
  std::string volumes = {};  // the volume size: the archive is read through its first volume
};

// clang-format off
const std::vector<Case> kCases = {
    {"7z with Chinese and emoji names", "compress:7z", "名字.7z", "", false,
     {kHello, kEmoji, kPlain}, "7z"},
    {"zip written by the archiver", "compress:zip", "名字.zip", "", false,
     {kHello, kPlain}, "zip"},
    {"tar", "compress:tar", "名字.tar", "", false,
     {kHello, kEmoji}, "tar"},
    {"7z with a Chinese password and encrypted names", "compress:7z", "加密.7z", "密码 123", true,
     {kSecret, kPlain}, "7z"},
    {"zip with GBK names from Chinese Windows", "legacy-zip", "旧.zip", "", false,
     {kGbk, kPlain}, "zip"},
    {"7z in volumes of 2 KB", "compress:7z", "分卷.7z", "", false,
     {kNoise, kHello}, "7z", "2k"},
};
// clang-format on

// GB2312 bytes of the names in the legacy zip.
std::string gbkName(const std::string& utf8) {
  if (utf8 == kGbk.path) return "\xD7\xCA\xC1\xCF/\xCB\xB5\xC3\xF7.txt";
  return utf8;
}

void writeBytes(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SameAnswers : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!fs::exists(pathFromUtf8(archiverDir()) / kArchiver)) GTEST_SKIP() << "no " << kArchiver;
    const std::string dir = archiverDir();
    engine = std::make_unique<SevenZEngine>(
        tasks, EngineSettings{utf8Of(tmp.path() / "run"), [dir] { return dir; }, {}, {}, {}});
  }

  fs::path at(const std::string& rel) const { return tmp.path() / pathFromUtf8(rel); }

  // Runs a job to its end and gives its task's last snapshot.
  ojson finish(const ojson& started) {
    EXPECT_EQ(started.value("code", -1), 0) << started.dump();
    if (started.value("code", -1) != 0) return started;
    tasks.waitIdle();
    const ojson list = tasks.TdrListTasks();
    for (const auto& t : list["tasks"]) {
      if (t["id"] == started["task_id"]) return t;
    }
    ADD_FAILURE() << "no task " << started.dump();
    return ojson::object();
  }

  fs::path makeArchive(const Case& c) {
    const fs::path archive = at(c.archiveName);
    if (c.make == "legacy-zip") {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const auto& m : c.members) entries.emplace_back(gbkName(m.path), m.data);
      writeLegacyZip(archive, entries);
      return archive;
    }
    const fs::path src = at("src");
    std::vector<std::string> tops;
    for (const auto& m : c.members) {
      writeBytes(src / pathFromUtf8(m.path), m.data);
      const std::string top = m.path.substr(0, m.path.find('/'));
      const std::string whole = utf8Of(src / pathFromUtf8(top));
      if (std::find(tops.begin(), tops.end(), whole) == tops.end()) tops.push_back(whole);
    }
    CompressReq req;
    req.Archive = utf8Of(archive);
    req.Sources = tops;
    req.Format = c.make.substr(std::string("compress:").size());
    req.Password = c.password;
    req.EncHeaders = c.encryptNames;
    req.Volumes = c.volumes;
    const ojson done = finish(engine->TdrCompress(req));
    EXPECT_EQ(done.value("status", ""), "done") << done.dump();
    if (c.volumes.empty()) return archive;
    // The data spans three volumes at least.
    EXPECT_TRUE(fs::exists(at(c.archiveName + ".003")));
    return at(c.archiveName + ".001");
  }

  TempDir tmp;
  TaskRegistry tasks{[](const ojson&) {}};
  std::unique_ptr<SevenZEngine> engine;
};

TEST_P(SameAnswers, ListTestExtractAndHash) {
  const Case& c = GetParam();
  const fs::path archive = makeArchive(c);
  ASSERT_TRUE(fs::exists(archive)) << c.label;

  // The listing: the archive's type, and every file by its path with '/', read as UTF-8, and
  // its size.
  const auto listing = parseJson(engine->TdrListArchive(utf8Of(archive), c.password).text);
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->value("code", -1), 0) << listing->dump();
  // The archive's own records come first (a volume set's among them), the last with its type.
  const ojson& records = (*listing)["entries"];
  size_t members = 0;
  std::string type;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].contains("Type")) {
      type = records[i]["Type"].get<std::string>();
      members = i + 1;
    }
  }
  std::map<std::string, std::string> listed;
  for (size_t i = members; i < records.size(); ++i) {
    const ojson& e = records[i];
    if (e.value("Folder", "") == "+" || e.value("Attributes", "").starts_with("D")) continue;
    listed[e.value("Path", "")] = e.value("Size", "");
  }
  std::map<std::string, std::string> expected;
  for (const auto& m : c.members) expected[m.path] = std::to_string(m.data.size());
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(listed, expected);

  // The test job passes.
  const ojson tested = finish(engine->TdrTestArchive(utf8Of(archive), c.password));
  EXPECT_EQ(tested.value("status", ""), "done") << tested.dump();

  // Extracted: exactly the members, by their names read as UTF-8, with their bytes.
  ExtractReq req;
  req.Archive = utf8Of(archive);
  req.Dest = utf8Of(at("out"));
  req.Password = c.password;
  req.Overwrite = true;
  const ojson extracted = finish(engine->TdrExtract(req));
  EXPECT_EQ(extracted.value("status", ""), "done") << extracted.dump();
  std::map<std::string, std::string> written;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(at("out"), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      written[genericUtf8Of(it->path().lexically_relative(at("out")))] = readBytes(it->path());
  }
  std::map<std::string, std::string> wanted;
  for (const auto& m : c.members) wanted[m.path] = m.data;
  EXPECT_EQ(written, wanted);

  // The digests of the extracted files.
  std::vector<std::string> files;
  for (const auto& m : c.members) files.push_back(utf8Of(at("out") / pathFromUtf8(m.path)));
  const ojson hashed = engine->TdrHashWith(files, {"CRC32", "SHA256"});
  ASSERT_EQ(hashed.value("code", -1), 0) << hashed.dump();
  ASSERT_EQ(hashed["results"].size(), c.members.size()) << hashed.dump();
  for (size_t i = 0; i < c.members.size(); ++i) {
    const ojson& r = hashed["results"][i];
    EXPECT_EQ(r.value("crc32", ""), c.members[i].crc32) << r.dump();
    EXPECT_EQ(r.value("sha256", ""), c.members[i].sha256) << r.dump();
  }
}

// A wrong password is told as one, for listing an archive with encrypted names and for
// testing it.
class WithPassword : public SameAnswers {};

TEST_P(WithPassword, AWrongOneIsToldAsSuch) {
  const Case& c = GetParam();
  ASSERT_FALSE(c.password.empty());
  const fs::path archive = makeArchive(c);
  const auto listing = parseJson(engine->TdrListArchive(utf8Of(archive), "错误").text);
  ASSERT_TRUE(listing.has_value());
  EXPECT_NE(listing->value("code", 0), 0);
  EXPECT_NE(listing->value("msg", "").find("密码"), std::string::npos) << listing->dump();
  const ojson tested = finish(engine->TdrTestArchive(utf8Of(archive), "错误"));
  EXPECT_EQ(tested.value("status", ""), "failed") << tested.dump();
  EXPECT_NE(tested.value("error", "").find("密码"), std::string::npos) << tested.dump();
}

// A wrong password that decrypts to data the decoder takes: the archiver writes noise and keeps
// it, failing only the file's check. For y.7z's salt "wrong" for "secret" does, for d/a.txt,
// d/b.txt and e.txt; the password is found wrong before anything is written, wherever the
// extraction goes (over the user's files the noise would take their place; beside them it
// would bear the entries' names, and a later extraction that skips existing files would keep
// it). m.zip's files have passwords of their own: "right" opens a.txt and d/c.txt and passes
// d/b.txt's one-byte check; there the noise goes with the folder made for the extraction.
// d/b.txt's own password is "other155".
TEST_F(SameAnswers, WhatAWrongPasswordWouldWriteIsNoiseAndTakesNoPlace) {
  const auto below = [this](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(at(dir))) {
      names.push_back(utf8Of(fs::relative(e.path(), at(dir))));
      std::replace(names.back().begin(), names.back().end(), '\\', '/');
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto extract = [this](const std::string& archive, const std::string& dest, Place place,
                              bool overwrite) {
    ExtractReq req;
    req.Archive = utf8Of(at(archive));
    req.Dest = utf8Of(at(dest));
    req.Place = place;
    req.Overwrite = overwrite;
    req.Password = archive.ends_with(".7z") ? "wrong" : "right";
    const ojson t = finish(engine->TdrExtract(req));
    EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
    EXPECT_TRUE(t.value("error", "").starts_with("密码错误")) << t.dump();
  };
  writeBytes(at("out/y.7z"), fixture("wrong-password-kept-files.7z"));
  writeBytes(at("mine/d/a.txt"), "mine");
  writeBytes(at("mine/e.txt"), "mine too");
  fs::create_directories(at("empty"));
  extract("out/y.7z", "out", Place::Folder, false);
  extract("out/y.7z", "mine", Place::Dest, true);
  extract("out/y.7z", "empty", Place::Dest, false);
  EXPECT_EQ(below("out"), std::vector<std::string>{"y.7z"});
  EXPECT_EQ(below("mine"), (std::vector<std::string>{"d", "d/a.txt", "e.txt"}));
  EXPECT_EQ(readBytes(at("mine/d/a.txt")), "mine");
  EXPECT_EQ(readBytes(at("mine/e.txt")), "mine too");
  EXPECT_TRUE(below("empty").empty());

  writeBytes(at("zip/m.zip"), fixture("mixed-passwords.zip"));
  extract("zip/m.zip", "zip", Place::Folder, false);
  EXPECT_EQ(below("zip"), (std::vector<std::string>{"m", "m.zip", "m/a.txt", "m/d", "m/d/c.txt"}));
  EXPECT_EQ(readBytes(at("zip/m/d/c.txt")), "c");
  // Chosen, d/b.txt comes out with its own password, which is wrong for the other files.
  ExtractReq chosen;
  chosen.Archive = utf8Of(at("zip/m.zip"));
  chosen.Dest = utf8Of(at("chosen"));
  chosen.Entries = {"d/b.txt"};
  chosen.Password = "other155";
  const ojson own = finish(engine->TdrExtract(chosen));
  EXPECT_EQ(own.value("status", ""), "done") << own.dump();
  EXPECT_EQ(below("chosen"), (std::vector<std::string>{"d", "d/b.txt"}));

  // The right password opens y.7z.
  ExtractReq req;
  req.Archive = utf8Of(at("out/y.7z"));
  req.Dest = utf8Of(at("out"));
  req.Place = Place::Folder;
  req.Password = "secret";
  const ojson done = finish(engine->TdrExtract(req));
  ASSERT_EQ(done.value("status", ""), "done") << done.dump();
  EXPECT_EQ(readBytes(at("out/y/d/a.txt")), "a");
}

// Without a password nothing of an encrypted file is written, not even over the user's file of
// the same name, and what needs none is; a member whose place is the archive itself (by the
// file system's own reading of names: where letter case doesn't count, PACK.ZIP is pack.zip) is
// skipped, whatever the conflict mode.
TEST_F(SameAnswers, NoPasswordAndTheArchivesOwnNameWriteNothingTheyShouldNot) {
  writeBytes(at("src/readme.md"), "the archive's readme");
  writeBytes(at("src/open.txt"), "open");
  auto make = [this](const std::string& archive, const std::vector<std::string>& sources,
                     const std::string& password) {
    CompressReq req;
    req.Archive = utf8Of(at(archive));
    for (const auto& s : sources) req.Sources.push_back(utf8Of(at(s)));
    req.Format = "zip";
    req.Password = password;
    const ojson done = finish(engine->TdrCompress(req));
    EXPECT_EQ(done.value("status", ""), "done") << done.dump();
  };
  auto extract = [this](const std::string& archive, const std::string& dest, Conflict conflict) {
    ExtractReq req;
    req.Archive = utf8Of(at(archive));
    req.Dest = utf8Of(at(dest));
    req.Conflict = conflict;
    req.Overwrite = conflict == Conflict::Overwrite;
    return finish(engine->TdrExtract(req));
  };
  make("pw.zip", {"src/readme.md"}, "pw");
  writeBytes(at("mine/readme.md"), "PRECIOUS USER DATA");
  // Every file encrypted: nothing at all is written.
  for (const Conflict conflict : {Conflict::Overwrite, Conflict::Skip, Conflict::Rename}) {
    SCOPED_TRACE(static_cast<int>(conflict));
    const ojson t = extract("pw.zip", "mine", conflict);
    EXPECT_EQ(t.value("error", ""), "此归档已加密，需要输入密码") << t.dump();
    EXPECT_EQ(readBytes(at("mine/readme.md")), "PRECIOUS USER DATA");
    EXPECT_EQ(std::distance(fs::directory_iterator(at("mine")), fs::directory_iterator()), 1);
  }
  make("pw.zip", {"src/open.txt"}, "");
  const ojson partly = extract("pw.zip", "mine", Conflict::Overwrite);
  EXPECT_EQ(partly.value("status", ""), "failed") << partly.dump();
  EXPECT_EQ(partly.value("error", ""), "已解压 1 个文件；1 个加密文件需要密码: readme.md");
  EXPECT_EQ(readBytes(at("mine/readme.md")), "PRECIOUS USER DATA");
  EXPECT_EQ(readBytes(at("mine/open.txt")), "open");

  writeBytes(at("own/src/PACK.ZIP"), "a member named like the archive");
  writeBytes(at("own/src/other.txt"), "other");
  make("own/pack.zip", {"own/src/PACK.ZIP", "own/src/other.txt"}, "");
  fs::remove_all(at("own/src"));
  const std::string bytes = readBytes(at("own/pack.zip"));
  const bool oneName = fs::exists(at("own/PACK.ZIP"));
  for (const Conflict conflict : {Conflict::Overwrite, Conflict::Skip, Conflict::Rename}) {
    SCOPED_TRACE(static_cast<int>(conflict));
    const ojson t = extract("own/pack.zip", "own", conflict);
    EXPECT_EQ(t.value("status", ""), "done") << t.dump();
    EXPECT_EQ(readBytes(at("own/pack.zip")), bytes);
    EXPECT_EQ(readBytes(at("own/other.txt")), "other");
    EXPECT_EQ(t.value("result", "").find("覆盖正在读取的归档本身") != std::string::npos, oneName)
        << t.dump();
  }
  if (!oneName) {
    EXPECT_EQ(readBytes(at("own/PACK.ZIP")), "a member named like the archive");
  }
}

// Names that Windows reads as devices, or whose trailing dots and spaces it drops: there they
// arrive renamed, as the archiver renames them, and never reach a device; elsewhere they are
// ordinary names. Also when the names are read on their way out of the staging folder (a GBK
// name beside them).
TEST(ReservedNames, NeverReachADevice) {
  if (!fs::exists(pathFromUtf8(archiverDir()) / kArchiver)) GTEST_SKIP() << "no " << kArchiver;
  struct Name {
    std::string stored, windows;
  };
  const std::vector<Name> names = {
      {"CON", "_CON"},      {"aux.txt", "_aux.txt"}, {"d/NUL.log", "d/_NUL.log"},
      {"trail.", "trail_"}, {"sp ", "sp_"},          {"ok.txt", "ok.txt"},
  };
  for (const bool withGbk : {false, true}) {
    SCOPED_TRACE(withGbk ? "with a GBK name" : "names only");
    TempDir tmp;
    TaskRegistry tasks{[](const ojson&) {}};
    const std::string dir = archiverDir();
    SevenZEngine engine(
        tasks, EngineSettings{utf8Of(tmp.path() / "run"), [dir] { return dir; }, {}, {}, {}});
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, std::string> wanted;
    for (const auto& n : names) {
      entries.emplace_back(n.stored, n.stored);
#ifdef _WIN32
      wanted[n.windows] = n.stored;
#else
      wanted[n.stored] = n.stored;
#endif
    }
    if (withGbk) {
      entries.emplace_back(gbkName(kGbk.path), kGbk.data);
      wanted[kGbk.path] = kGbk.data;
    }
    const fs::path archive = tmp.path() / "reserved.zip";
    writeLegacyZip(archive, entries);
    ExtractReq req;
    req.Archive = utf8Of(archive);
    req.Dest = utf8Of(tmp.path() / "out");
    req.Overwrite = true;
    const ojson started = engine.TdrExtract(req);
    ASSERT_EQ(started.value("code", -1), 0) << started.dump();
    tasks.waitIdle();
    const ojson list = tasks.TdrListTasks();
    ASSERT_EQ(list["tasks"].size(), 1u);
    EXPECT_EQ(list["tasks"][0].value("status", ""), "done") << list.dump();
    std::map<std::string, std::string> written;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.path() / "out", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file())
        written[genericUtf8Of(it->path().lexically_relative(tmp.path() / "out"))] =
            readBytes(it->path());
    }
    EXPECT_EQ(written, wanted);
  }
}

// A compress cancelled while it runs, or while it is paused, ends the archiver and leaves
// nothing of the archive behind: no archive, no temporary file, only the source.
TEST(CancelledCompress, LeavesOnlyTheSource) {
  if (!fs::exists(pathFromUtf8(archiverDir()) / kArchiver)) GTEST_SKIP() << "no " << kArchiver;
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused first" : "running");
    TempDir tmp;
    TaskRegistry tasks{[](const ojson&) {}};
    const std::string dir = archiverDir();
    SevenZEngine engine(
        tasks, EngineSettings{utf8Of(tmp.path() / "run"), [dir] { return dir; }, {}, {}, {}});
    const fs::path work = tmp.path() / pathFromUtf8("工作");
    // Enough incompressible data at the slowest setting that the archiver is still at work
    // when the cancel comes.
    writeBytes(work / pathFromUtf8("源.bin"), noise(48 << 20));
    CompressReq req;
    req.Archive = utf8Of(work / pathFromUtf8("结果.7z"));
    req.Sources = {utf8Of(work / pathFromUtf8("源.bin"))};
    req.Format = "7z";
    req.Level = 9;
    const ojson started = engine.TdrCompress(req);
    ASSERT_EQ(started.value("code", -1), 0) << started.dump();
    const std::string id = started["task_id"].get<std::string>();
    auto inWork = [&work] {
      std::vector<std::string> names;
      std::error_code ec;
      for (auto it = fs::directory_iterator(work, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        names.push_back(utf8Of(it->path().filename()));
      return names;
    };
    // Once the archiver writes its temporary archive, it is at work.
    for (int i = 0; i < 3000 && inWork().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(inWork().size(), 2u) << "the archiver never started writing";
    if (paused) tasks.TdrPauseTask(id);
    tasks.TdrCancelTask(id);
    tasks.waitIdle();
    const ojson list = tasks.TdrListTasks();
    ASSERT_EQ(list["tasks"].size(), 1u);
    // A cancel that meets the body between two steps ends it failed, with the cancel as its
    // error.
    const ojson& task = list["tasks"][0];
    EXPECT_TRUE(task.value("status", "") == "canceled" ||
                (task.value("status", "") == "failed" && task.value("error", "") == "已取消"))
        << list.dump();
    EXPECT_EQ(inWork(), std::vector<std::string>{"源.bin"});
  }
}

std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  std::string n;
  for (char ch : param.param.label)
    n.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return n;
}

std::vector<Case> passwordCases() {
  std::vector<Case> out;
  for (const auto& c : kCases) {
    if (!c.password.empty()) out.push_back(c);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Archives, SameAnswers, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Archives, WithPassword, ::testing::ValuesIn(passwordCases()), caseName);

}  // namespace
}  // namespace tdr::test
