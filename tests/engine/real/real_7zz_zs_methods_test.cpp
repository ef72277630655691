// A 7z compressed with a method of the 7-Zip ZS engine: the official archiver lists it and can't
// decode it, so list, test and extract say which engine reads it; with that engine set, they
// work.
#include "engine/read/zs_methods.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::RealEngine;
using test::writeFile;

uint32_t crcOf(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putLe(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 7z of one file "a.txt" whose one coder has the id given (4 bytes), its header not
// compressed: the packed bytes are whatever, as no decoder here reads them.
std::string sevenZWithCoder(std::string_view id) {
  const std::string packed = "\x28\xB5\x2F\xFD packed";
  std::string name;
  for (char c : std::string_view("a.txt")) name += std::string{c, '\0'};
  name += std::string(2, '\0');
  std::string h;
  h += "\x01\x04";  // header, main streams
  h += "\x06";      // pack info:
  h += std::string{'\0', '\x01', '\x09', static_cast<char>(packed.size()), '\0'};  // at 0, 1 size
  h += std::string{'\x07', '\x0B', '\x01', '\0', '\x01', '\x04'};  // one folder, one coder
  h += id;
  h += std::string{'\x0C', '\x05', '\0'};  // unpacked size 5
  h += std::string(1, '\0');               // end of streams
  h += std::string{'\x05', '\x01', '\x11', static_cast<char>(name.size() + 1), '\0'};
  h += name;
  h += std::string(2, '\0');  // end of files, of header
  std::string start;
  putLe(start, packed.size(), 8);
  putLe(start, h.size(), 8);
  putLe(start, crcOf(h), 4);
  std::string out = "7z\xBC\xAF\x27\x1C";
  out += std::string{'\0', '\x04'};
  putLe(out, crcOf(start), 4);
  return out + start + packed + h;
}

TEST(ZsMethodNames, TheIdsAmongTheListedMethods) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"04F71101", "ZSTD"},
      {"4F71101:3", "ZSTD"},
      {"BCJ 04F71104", "LZ4"},
      {"LZMA2:24, 04F71102", "BROTLI"},
      {"04F71106:x BCJ2", "LIZARD"},
      {"ZSTD", std::nullopt},
      {"LZMA2:24 BCJ", std::nullopt},
      {"04F71103", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [methods, want] : cases) {
    const std::optional<std::string_view> got = zsMethodIn(methods);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << methods;
  }
}

class ZsMethods : public RealEngine {};

TEST_F(ZsMethods, EachZsMethodIsNamedForListTestAndExtract) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"\x04\xF7\x11\x01", "ZSTD"},
                                                                  {"\x04\xF7\x11\x02", "BROTLI"},
                                                                  {"\x04\xF7\x11\x04", "LZ4"},
                                                                  {"\x04\xF7\x11\x06", "LIZARD"}};
  for (const auto& [id, method] : cases) {
    SCOPED_TRACE(method);
    writeFile(path("a.7z"), sevenZWithCoder(id));
    const std::string message = "此归档使用 " + method +
                                " 压缩方法（7-Zip ZS 等软件创建），当前引擎无法解压；可在「设置」"
                                "中改用 7-Zip ZS 引擎";
    const ojson listed = call("TdrListArchive", ojson::array({str("a.7z"), ""}));
    EXPECT_EQ(listed["code"], -1);
    EXPECT_EQ(listed["msg"], message);
    const ojson view = call("TdrListArchiveView", ojson::array({str("a.7z"), "", ""}));
    EXPECT_EQ(view["msg"], message);
    const ojson tested = runJob("TdrTestArchive", ojson::array({str("a.7z"), ""}));
    EXPECT_EQ(tested["status"], "failed");
    EXPECT_EQ(tested["error"], message);
    const ojson x =
        runJob("TdrExtract", ojson::array({{{"archive", str("a.7z")}, {"dest", str("out")}}}));
    EXPECT_EQ(x["status"], "failed");
    EXPECT_EQ(x["error"], message);
    EXPECT_FALSE(fs::exists(path("out/a.txt")));
  }
  // A method the archiver lacks that is no ZS method keeps the archiver's own words.
  writeFile(path("b.7z"), sevenZWithCoder("\x04\x01\x02\x03"));
  const ojson tested = runJob("TdrTestArchive", ojson::array({str("b.7z"), ""}));
  EXPECT_EQ(tested["status"], "failed");
  EXPECT_EQ(tested["error"].get<std::string>().find("7-Zip ZS"), std::string::npos)
      << tested["error"];
}

// The ZS engine names the codec it has: the same archive lists and tests with it set. A
// scripted stand-in speaks its `i` answer, its listing and its test.
TEST_F(ZsMethods, WithTheZsEngineSetTheArchiveListsAndTests) {
  writeFile(path("a.7z"), sevenZWithCoder("\x04\xF7\x11\x01"));
  const std::string info = test::fixture("info-zs-fork-handmade.txt");
  const std::string listing =
      "\n7-Zip 26.04 ZS v1.5.7 R1 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-07-01\n\n"
      "Listing archive: " +
      str("a.7z") + "\n\n--\nPath = " + str("a.7z") +
      "\nType = 7z\nPhysical Size = 80\nHeaders Size = 50\nMethod = ZSTD\nSolid = -\n"
      "Blocks = 1\n\n----------\nPath = a.txt\nSize = 5\nPacked Size = 12\n"
      "Modified = 2026-01-01 00:00:00\nAttributes = A\nCRC = \nEncrypted = -\nMethod = ZSTD\n"
      "Block = 0\n\n";
  const fs::path engine = path("zs") / test::kRealEngineFile;
  writeFile(engine, "#!/bin/sh\ncase \"$1\" in\n  i) cat <<'EOF'\n" + info +
                        "EOF\n  ;;\n  l) cat <<'EOF'\n" + listing +
                        "EOF\n  ;;\n  t) printf '\\nEverything is Ok\\n' ;;\nesac\n");
  fs::permissions(engine, fs::perms::owner_all);
  app->updateConfig([&](AppConfig& c) { c.EngineDir = str("zs"); });
  const ojson listed = call("TdrListArchive", ojson::array({str("a.7z"), ""}));
  ASSERT_EQ(listed["code"], 0) << toJsonText(listed);
  EXPECT_EQ(listed["summary"]["method"], "ZSTD");
  const ojson tested = runJob("TdrTestArchive", ojson::array({str("a.7z"), ""}));
  EXPECT_EQ(tested["status"], "done") << toJsonText(tested);
}

}  // namespace
}  // namespace tdr
