// Self-extracting archives: a Windows program with an archive appended opens, lists, tests and
// extracts as that archive; a program without one is refused with a clear message. The program
// part is a minimal valid x64 PE image made here (one section holding a "ret"), which is all
// the archiver needs to see a program and look after its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/real/rar_writer.h"
#include "tests/engine/real_engine.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

void put(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Headers in the first 0x200 bytes, then one 0x200-byte code section.
std::string peStub() {
  std::string pe(0x400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  put(pe, 0x3C, 0x40, 4);  // where the PE header is
  const size_t nt = 0x40;
  pe.replace(nt, 4, std::string("PE\0\0", 4));
  put(pe, nt + 4, 0x8664, 2);  // x64
  put(pe, nt + 6, 1, 2);       // one section
  put(pe, nt + 20, 0xF0, 2);   // optional header size
  put(pe, nt + 22, 0x22, 2);   // executable, large-address aware
  const size_t opt = nt + 24;
  put(pe, opt, 0x20B, 2);  // PE32+
  put(pe, opt + 2, 14, 1);
  put(pe, opt + 4, 0x200, 4);            // code size
  put(pe, opt + 16, 0x1000, 4);          // entry point
  put(pe, opt + 20, 0x1000, 4);          // code base
  put(pe, opt + 24, 0x140000000ull, 8);  // image base
  put(pe, opt + 32, 0x1000, 4);          // section alignment
  put(pe, opt + 36, 0x200, 4);           // file alignment
  put(pe, opt + 40, 6, 2);               // OS version
  put(pe, opt + 48, 6, 2);               // subsystem version
  put(pe, opt + 56, 0x2000, 4);          // image size
  put(pe, opt + 60, 0x200, 4);           // headers size
  put(pe, opt + 68, 3, 2);               // console
  put(pe, opt + 70, 0x8160, 2);          // ASLR, NX, terminal-server aware
  for (int i = 0; i < 4; ++i) put(pe, opt + 72 + 8 * i, i % 2 ? 0x1000 : 0x100000, 8);
  put(pe, opt + 108, 16, 4);  // data directories
  const size_t sec = opt + 0xF0;
  pe.replace(sec, 5, ".text");
  put(pe, sec + 8, 0x200, 4);        // virtual size
  put(pe, sec + 12, 0x1000, 4);      // virtual address
  put(pe, sec + 16, 0x200, 4);       // raw size
  put(pe, sec + 20, 0x200, 4);       // raw offset
  put(pe, sec + 36, 0x60000020, 4);  // code, readable, executable
  pe[0x200] = '\xC3';
  return pe;
}

class SelfExtracting : public RealEngine {
 protected:
  ojson extract(const std::string& archive, const std::string& dest) {
    return runJob(
        "TdrExtract",
        ojson::array(
            {{{"archive", archive}, {"dest", str(dest)}, {"password", ""}, {"overwrite", true}}}));
  }
};

TEST_F(SelfExtracting, AProgramWithAnArchiveAfterItOpensAsThatArchive) {
  writeFile(path("src/资料/读我.txt"), "你好 SFX\n");
  writeFile(path("src/b.txt"), std::string(3000, 'b'));
  ASSERT_EQ(
      compress(
          {{"archive", str("inner.7z")}, {"sources", {str("src")}}, {"format", "7z"}})["status"],
      "done");
  const bool rar = realEngineDir() != "/usr/bin";  // Debian's 7zz is built without RAR
  writeRar(path("inner"), {{"src/", ""}, {"src/b.txt", std::string(3000, 'b')}}, RarVersion::Rar5);

  struct Case {
    std::string inner, exe, type;
    std::vector<std::string> paths;
  };
  std::vector<Case> cases = {
      {"inner.7z", "setup.exe", "7z", {"src", "src/b.txt", "src/资料", "src/资料/读我.txt"}}};
  if (rar) cases.push_back({"inner.rar", "setup-rar.exe", "Rar5", {"src", "src/b.txt"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    writeFile(path(c.exe), peStub() + readFile(path(c.inner)));
    const std::string exe = str(c.exe);
    EXPECT_TRUE(app->engine.isArchive(exe));

    ojson l = call("TdrListArchive", ojson::array({exe, ""}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);
    EXPECT_EQ(l["summary"]["type"], c.type);
    EXPECT_EQ(listedPaths(l), c.paths);

    ojson t = runJob("TdrTestArchive", ojson::array({exe, ""}));
    EXPECT_EQ(t["status"], "done") << toJsonText(t);

    ojson x = extract(exe, "out-" + c.exe);
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    EXPECT_EQ(readFile(path("out-" + c.exe) / "src/b.txt"), std::string(3000, 'b'));
    if (c.type == "7z") {
      EXPECT_EQ(readFile(path("out-" + c.exe) / "src/资料/读我.txt"), "你好 SFX\n");
    }
  }
}

TEST_F(SelfExtracting, AProgramWithoutAnArchiveIsToldApart) {
  // A whole program, one whose headers are cut short, and one that is only "MZ" and zeros.
  const std::string stub = peStub();
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"plain.exe", stub},
      {"cut.exe", stub.substr(0, 0x100)},
      {"zeros.exe", "MZ" + std::string(600, '\0')},
  };
  for (const auto& [name, bytes] : programs) {
    SCOPED_TRACE(name);
    writeFile(path(name), bytes);
    EXPECT_FALSE(app->engine.isArchive(str(name)));
    ojson l = call("TdrListArchive", ojson::array({str(name), ""}));
    EXPECT_EQ(l["code"], -1) << toJsonText(l);
    EXPECT_EQ(l["msg"], "读取归档失败: 这是一个程序，其中没有可解压的归档") << toJsonText(l);
    EXPECT_EQ(l.value("need_password", false), false);
  }
  // Tested or extracted, the whole program is refused the same way, and nothing is written.
  ojson t = runJob("TdrTestArchive", ojson::array({str("plain.exe"), ""}));
  EXPECT_EQ(t["status"], "failed") << toJsonText(t);
  EXPECT_EQ(t.value("error", ""), "这是一个程序，其中没有可解压的归档") << toJsonText(t);
  ojson x = extract(str("plain.exe"), "out-plain");
  EXPECT_EQ(x["status"], "failed") << toJsonText(x);
  EXPECT_EQ(x.value("error", ""), "这是一个程序，其中没有可解压的归档") << toJsonText(x);
  EXPECT_FALSE(fs::exists(path("out-plain")) && !fs::is_empty(path("out-plain")));
}

}  // namespace
}  // namespace tdr::test
