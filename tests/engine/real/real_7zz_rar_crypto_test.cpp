// Encrypted RAR 5 archives (written by the tests' own writer) through the page's operations on
// the real archiver: with only the data encrypted the names list without a password and the
// password opens the data; with the headers encrypted too nothing lists without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/real/rar4_crypto.h"
#include "tests/engine/real/rar5_crypto.h"
#include "tests/engine/real_engine.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

class RarEncrypted : public RealEngine {
 protected:
  void SetUp() override {
    // Debian's 7zz is built without RAR; only the bundled official one reads it.
    if (realEngineDir() == "/usr/bin") GTEST_SKIP() << "no bundled 7-Zip: RAR isn't readable";
    RealEngine::SetUp();
    std::string big;
    for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i * 7919) + "\n";
    big += "odd tail";  // not a whole number of cipher blocks
    entries = {{"资料/", ""}, {"资料/读我.txt", "你好 RAR\n"}, {"big.bin", big}, {"empty.txt", ""}};
  }

  ojson extract(const std::string& archive, const std::string& dest, const std::string& pw) {
    return runJob(
        "TdrExtract",
        ojson::array(
            {{{"archive", archive}, {"dest", str(dest)}, {"password", pw}, {"overwrite", true}}}));
  }

  const std::string pw = "密码 Pw 1";
  const std::vector<std::string> expected = {"big.bin", "empty.txt", "资料", "资料/读我.txt"};
  std::vector<RarEntry> entries;
};

TEST_F(RarEncrypted, RightPasswordOpensTheDataAndAWrongOneIsNamed) {
  for (bool headers : {false, true}) {
    const std::string name = headers ? "names.rar" : "data.rar";
    SCOPED_TRACE(name);
    const std::string archive = str(name);
    writeEncryptedRar5(archive, entries, pw, headers);

    ojson l = call("TdrListArchive", ojson::array({archive, pw}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    EXPECT_EQ(listedPaths(l), expected);
    EXPECT_EQ(l["summary"]["type"], "Rar5");

    ojson ok = runJob("TdrTestArchive", ojson::array({archive, pw}));
    EXPECT_EQ(ok["status"], "done") << toJsonText(ok);
    ojson bad = runJob("TdrTestArchive", ojson::array({archive, "not it"}));
    EXPECT_EQ(bad["status"], "failed") << toJsonText(bad);
    EXPECT_TRUE(bad.value("error", "").starts_with("密码错误")) << toJsonText(bad);

    const std::string out = "out-" + name;
    ojson x = extract(archive, out, pw);
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    EXPECT_TRUE(fs::is_directory(path(out) / "资料"));
    EXPECT_EQ(readFile(path(out) / "资料/读我.txt"), entries[1].data);
    EXPECT_EQ(readFile(path(out) / "big.bin"), entries[2].data);
    EXPECT_TRUE(fs::exists(path(out) / "empty.txt"));
    EXPECT_EQ(fs::file_size(path(out) / "empty.txt"), 0u);

    // Over files of the same names: a wrong password leaves them as they were (the archiver
    // would have emptied each before finding the password wrong).
    const std::string wrongOut = "wrong-" + name;
    writeFile(path(wrongOut) / "big.bin", "mine, not the archive's");
    writeFile(path(wrongOut) / "资料/读我.txt", "mine too");
    ojson w = extract(archive, wrongOut, "not it");
    EXPECT_EQ(w["status"], "failed") << toJsonText(w);
    EXPECT_TRUE(w.value("error", "").starts_with("密码错误")) << toJsonText(w);
    EXPECT_EQ(readFile(path(wrongOut) / "big.bin"), "mine, not the archive's");
    EXPECT_EQ(readFile(path(wrongOut) / "资料/读我.txt"), "mine too");
  }
}

TEST_F(RarEncrypted, WithoutAPasswordOnlyEncryptedNamesAskForIt) {
  const std::string data = str("data.rar");
  const std::string names = str("names.rar");
  writeEncryptedRar5(data, entries, pw, false);
  writeEncryptedRar5(names, entries, pw, true);

  // Only the data is locked: the names are there for everyone.
  ojson open = call("TdrListArchive", ojson::array({data, ""}));
  ASSERT_EQ(open["code"], 0) << toJsonText(open);
  EXPECT_EQ(listedPaths(open), expected);

  ojson closed = call("TdrListArchive", ojson::array({names, ""}));
  EXPECT_EQ(closed["code"], -1) << toJsonText(closed);
  EXPECT_EQ(closed["msg"], "读取归档失败: 此归档已加密，需要输入密码");
  EXPECT_EQ(closed["need_password"], true);

  ojson wrong = call("TdrListArchive", ojson::array({names, "not it"}));
  EXPECT_EQ(wrong["code"], -1) << toJsonText(wrong);
  EXPECT_TRUE(wrong.value("msg", "").starts_with("读取归档失败: 密码错误 (")) << toJsonText(wrong);
  EXPECT_EQ(wrong["need_password"], false);
}

// Some files encrypted and some not, as RAR allows file by file: without a password those that
// need none are written, the others named and nothing of theirs written (not even the file of
// the same name the user had emptied); with the password all of them.
TEST_F(RarEncrypted, PartlyEncryptedWritesTheOpenFilesWithoutAPassword) {
  const std::string archive = str("mixed.rar");
  writeEncryptedRar5(archive, entries, pw, false, {"资料/读我.txt", "empty.txt"});
  for (const char* conflict : {"overwrite", "skip", "rename"}) {
    SCOPED_TRACE(conflict);
    const fs::path dest = path(std::string("mixed-") + conflict);
    writeFile(dest / "big.bin", "mine, not the archive's");
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive},
                                                  {"dest", dest.string()},
                                                  {"password", ""},
                                                  {"conflict", conflict}}}));
    EXPECT_EQ(x["status"], "failed") << toJsonText(x);
    EXPECT_EQ(x.value("error", ""), "已解压 2 个文件；1 个加密文件需要密码: big.bin");
    EXPECT_EQ(readFile(dest / "big.bin"), "mine, not the archive's");
    EXPECT_EQ(readFile(dest / "资料/读我.txt"), entries[1].data);
    EXPECT_TRUE(fs::exists(dest / "empty.txt"));
  }
  const fs::path all = path("mixed-right");
  ojson ok = extract(archive, all.string(), pw);
  EXPECT_EQ(ok["status"], "done") << toJsonText(ok);
  EXPECT_EQ(readFile(all / "big.bin"), entries[2].data);
  EXPECT_EQ(readFile(all / "资料/读我.txt"), entries[1].data);
}

// The same in a RAR 4 archive, whose files are encrypted one by one (AES-128): the right
// password opens them, none writes the open one only, a wrong one nothing.
TEST_F(RarEncrypted, Rar4PartlyEncryptedWritesTheOpenFilesWithoutAPassword) {
  const std::string archive = str("mixed4.rar");
  const std::string key = "rar4 pw";
  const std::vector<RarEntry> four = {{"docs/", ""},
                                      {"docs/open.txt", "open data\n"},
                                      {"big.bin", entries[2].data},
                                      {"c.txt", "cee"}};
  writeEncryptedRar4(archive, four, key, {"docs/open.txt"});
  ojson l = call("TdrListArchive", ojson::array({archive, ""}));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  EXPECT_EQ(l["summary"]["type"], "Rar");

  const fs::path all = path("four-right");
  ojson ok = extract(archive, all.string(), key);
  EXPECT_EQ(ok["status"], "done") << toJsonText(ok);
  EXPECT_EQ(readFile(all / "big.bin"), entries[2].data);
  EXPECT_EQ(readFile(all / "c.txt"), "cee");
  EXPECT_EQ(readFile(all / "docs/open.txt"), "open data\n");

  for (const std::string given : {"", "not it"}) {
    SCOPED_TRACE(given);
    const fs::path dest = path(given.empty() ? "four-none" : "four-wrong");
    writeFile(dest / "big.bin", "mine, not the archive's");
    ojson x = extract(archive, dest.string(), given);
    EXPECT_EQ(x["status"], "failed") << toJsonText(x);
    if (given.empty()) {
      EXPECT_EQ(x.value("error", ""), "已解压 1 个文件；2 个加密文件需要密码: big.bin、c.txt");
      EXPECT_EQ(readFile(dest / "docs/open.txt"), "open data\n");
    } else {
      EXPECT_TRUE(x.value("error", "").starts_with("密码错误")) << toJsonText(x);
    }
    EXPECT_EQ(readFile(dest / "big.bin"), "mine, not the archive's");
    EXPECT_FALSE(fs::exists(dest / "c.txt"));
  }
}

}  // namespace
}  // namespace tdr::test
