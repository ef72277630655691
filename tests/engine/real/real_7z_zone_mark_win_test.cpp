// The mark of the web with the real 7z.exe: files extracted from an archive that carries a
// Zone.Identifier stream get the same stream, unless the settings turn it off; an archive
// without one gives none.
//
// Wine keeps a file's named stream as a file of its own beside it ("a.txt:Zone.Identifier" in
// the Unix folder): opening, writing and reading a stream by its name work as on NTFS, listing
// a file's streams (FindFirstStreamW) doesn't. So the streams are read here by name only.
#include <windows.h>

#include <optional>

#include "base/utf8_path.h"
#include "base/wide_win.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMark =
    "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\n"
    "HostUrl=https://example.com/files/资料.7z\r\n";

std::wstring streamOf(const fs::path& file) {
  return win::longPath(utf8Of(file)) + L":Zone.Identifier";
}

void writeMark(const fs::path& file, std::string_view text) {
  HANDLE h = ::CreateFileW(streamOf(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << win::errorText(::GetLastError());
  DWORD n = 0;
  EXPECT_TRUE(::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
  ::CloseHandle(h);
}

std::optional<std::string> readMark(const fs::path& file) {
  HANDLE h = ::CreateFileW(streamOf(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(h);
  return out;
}

std::string treeOf(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out += genericUtf8Of(it->path().lexically_relative(dir)) + "\n";
  return out;
}

class ZoneMarkWin : public test::RealEngine {
 protected:
  // Names given in UTF-8 (the fixture's own helpers take them in the ANSI code page).
  fs::path at(const std::string& rel) const { return tmp.path() / pathFromUtf8(rel); }
  std::string atStr(const std::string& rel) const { return utf8Of(at(rel)); }
  // An archive of one folder with a file in it and a file at the top.
  void makeArchive(const std::string& name) {
    test::writeFile(at("src/资料/说明.txt"), "标记\r\n");
    test::writeFile(at("src/top.txt"), "top\r\n");
    RunOutput made =
        app->engine.run7z(std::stop_token(),
                          {"a", "-sccUTF-8", atStr(name), atStr("src/资料"), atStr("src/top.txt")});
    ASSERT_TRUE(made.ok()) << made.failure << made.stderrText;
  }
  ojson extract(const std::string& archive, const std::string& dest) {
    return runJob("TdrExtract",
                  ojson::array({{{"archive", atStr(archive)}, {"dest", atStr(dest)}}}));
  }
};

TEST_F(ZoneMarkWin, ExtractedFilesGetTheArchivesMarkUnlessTurnedOff) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7z.exe not found";
  makeArchive("下载 的.7z");
  writeMark(at("下载 的.7z"), kMark);
  ASSERT_EQ(readMark(at("下载 的.7z")), kMark) << "the system keeps no named streams";

  struct Case {
    const char* what;
    bool on;
    const char* dest;
  };
  for (const Case& c : {Case{"on by default", true, "on"}, Case{"turned off", false, "off"}}) {
    SCOPED_TRACE(c.what);
    app->updateConfig([&](AppConfig& cfg) { cfg.MarkOfTheWeb = c.on; });
    const ojson t = extract("下载 的.7z", c.dest);
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    for (const char* file : {"资料/说明.txt", "top.txt"}) {
      const fs::path out = at(c.dest) / pathFromUtf8(file);
      ASSERT_TRUE(fs::exists(out)) << file << "\n" << treeOf(at(c.dest));
      const auto mark = readMark(out);
      if (!c.on) {
        EXPECT_FALSE(mark) << file << ": " << mark.value_or("");
        continue;
      }
      ASSERT_TRUE(mark) << file << " has no Zone.Identifier";
      // 7-Zip writes the zone; what it keeps of the addresses is its own choice.
      EXPECT_NE(mark->find("ZoneId=3"), std::string::npos) << file << ": " << *mark;
    }
  }
}

TEST_F(ZoneMarkWin, AnArchiveWithoutAMarkGivesNone) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7z.exe not found";
  makeArchive("本地.7z");
  const ojson t = extract("本地.7z", "dest");
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_FALSE(readMark(at("dest/top.txt")));
  EXPECT_FALSE(readMark(at("dest/资料/说明.txt")));
}

}  // namespace
}  // namespace tdr
