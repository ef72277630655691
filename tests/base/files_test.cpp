#include "base/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Names the program must handle on every platform: outside any ANSI code page, with spaces,
// and deep enough that the whole path passes the old 260-character limit.
struct NameCase {
  const char* label;
  std::string relative;
};

std::string longRelative() {
  std::string out;
  for (int i = 0; i < 12; ++i) out += "一个很长的文件夹名称abcdefghij/";
  return out + "设置.json";
}

class FilesNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FilesNames, WritesReadsAndReplacesUnderUtf8Names) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / pathFromUtf8(GetParam().relative);
  ASSERT_TRUE(makeDirs(file.parent_path()).has_value());
  ASSERT_TRUE(writeFileAtomic(file, "first").has_value());
  ASSERT_TRUE(writeFileAtomic(file, "第二 second").has_value());
  auto back = readWholeFile(file);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, "第二 second");
  // The name on disk is the UTF-8 one, and nothing but the file is left in its folder. (The
  // standard library's own folder listing can't reach past 260 characters on Windows.)
  if (GetParam().relative.size() < 200) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      names.push_back(utf8Of(e.path().filename()));
    }
    EXPECT_EQ(names, std::vector<std::string>{utf8Of(file.filename())});
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FilesNames,
                         ::testing::Values(NameCase{"chinese", "子目录/设置.json"},
                                           NameCase{"emoji", "📦 box/a 😀.txt"},
                                           NameCase{"long", longRelative()}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(Utf8Path, RoundTripsThroughPath) {
  for (std::string s : {"子/文件.txt", "emoji 📦", "plain/a.txt"}) {
    EXPECT_EQ(genericUtf8Of(pathFromUtf8(s)), s);
    EXPECT_EQ(utf8Of(pathFromUtf8(s).filename()), s.substr(s.rfind('/') + 1));
  }
}

TEST(Files, MissingFileIsAnErrorText) {
  test::TempDir tmp;
  auto r = readWholeFile(tmp.path() / pathFromUtf8("没有.json"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("没有.json"), std::string::npos) << r.error();
}

TEST(Files, MakeDirsOverAFileFails) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "plain";
  ASSERT_TRUE(writeFileAtomic(file, "x").has_value());
  EXPECT_FALSE(makeDirs(file).has_value());
  EXPECT_FALSE(makeDirs(file / "below").has_value());
}

// One file reached by other texts (a hard link, a way through "..", a folder's link) has one
// identity; another file of the same contents, or nothing, doesn't.
TEST(Files, IdentityNamesTheFileNotTheText) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / pathFromUtf8("归档.zip");
  ASSERT_TRUE(makeDirs(tmp.path() / "sub").has_value());
  ASSERT_TRUE(writeFileAtomic(file, "same").has_value());
  ASSERT_TRUE(writeFileAtomic(tmp.path() / "twin.zip", "same").has_value());
  std::error_code ec;
  fs::create_hard_link(file, tmp.path() / "sub" / "hard.zip", ec);
  ASSERT_FALSE(ec) << ec.message();

  const auto id = fileIdentity(file);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(fileIdentity(tmp.path() / "sub" / "hard.zip"), id);
  EXPECT_EQ(fileIdentity(tmp.path() / "sub" / ".." / pathFromUtf8("归档.zip")), id);
  EXPECT_NE(fileIdentity(tmp.path() / "twin.zip"), id);
  EXPECT_NE(fileIdentity(tmp.path() / "sub"), id);
  EXPECT_EQ(fileIdentity(tmp.path() / "missing.zip"), std::nullopt);
  // A folder's link, where the system lets this user make one.
  fs::create_directory_symlink(tmp.path() / "sub", tmp.path() / "via", ec);
  if (!ec) {
    EXPECT_EQ(fileIdentity(tmp.path() / "via" / "hard.zip"), id);
  }
}

}  // namespace
}  // namespace tdr
