// Moving out of the staging folder on Windows: names the system would read as a device or
// can't reach (renamed as the archiver renames them when it writes them itself), paths longer than
// the old limit, and read-only files in the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "engine/jobs/extract_plan.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// The path whole, so that the system takes every name in it as it is.
std::wstring whole(const fs::path& p) {
  // With this prefix Windows no longer resolves relative parts or turns forward slashes round, so
  // the path has to be absolute with backslashes before it is added.
  return L"\\\\?\\" + fs::absolute(p).make_preferred().wstring();
}

// CREATE_ALWAYS empties a file already there; a short write counts as failure. No folder is made,
// so the parent must exist.
bool writeExactly(const fs::path& p, const std::string& data) {
  const HANDLE h = ::CreateFileW(whole(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // Kept in a variable so that the handle is closed on either outcome: it shares nothing, and left
  // open it would block moving the file.
  const bool ok =
      ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  ::CloseHandle(h);
  return ok;
}

// Any failure to open gives "<missing>", so that a comparison with the expected content fails
// visibly and isn't taken for an empty file.
std::string readExactly(const fs::path& p) {
  const HANDLE h = ::CreateFileW(whole(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buf[256];
  DWORD n = 0;
  std::string out;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(h);
  return out;
}

class StagingWin : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Built from tmp, so it must stay declared after it.
  fs::path dest = tmp.path() / pathFromUtf8("解压");
};

TEST_F(StagingWin, NamesThatReadAsDevicesOrLoseTheirEndAreRenamedOnTheWay) {
  struct Case {
    std::string staged;
    std::string placed;
  };
  // A device name gets an underscore in front, whatever its letter case or extension; at the end
  // each dot or space becomes one, so two dots give two.
  const std::vector<Case> cases = {
      {"CON", "_CON"},
      {"aux.txt", "_aux.txt"},
      {"Com1.log", "_Com1.log"},
      {"lpt9", "_lpt9"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"结尾的点.", "结尾的点_"},
      {"trailing space ", "trailing space_"},
      {"两个点..", "两个点__"},
      // Names that only look close stay as they are.
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"com10", "com10"},
      {"普通 😀.txt", "普通 😀.txt"},
  };
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value()) << staging.error();
  // Each file holds its own staged name, which shows after the move which file landed under which
  // name.
  for (const auto& c : cases)
    ASSERT_TRUE(writeExactly(*staging / pathFromUtf8(c.staged), c.staged)) << c.staged;
  auto moved = moveIntoPlace(*staging, dest, StagedNames{"UTF-8"}, true, MoveLimits{});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->placed, cases.size());
  // The first eight of the eleven cases change their names; the last three are placed but not
  // counted here.
  EXPECT_EQ(moved->renamed, 8u);
  for (const auto& c : cases)
    EXPECT_EQ(readExactly(dest / pathFromUtf8(c.placed)), c.staged) << c.placed;
}

TEST_F(StagingWin, PathsLongerThanTheOldLimitAndReadOnlyFilesInTheWay) {
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value()) << staging.error();
  // Five folders of 60 characters: well past 260 in all.
  std::string deep;
  // 58 letters, one Chinese character and the slash make 60; five rounds give 300.
  for (int i = 0; i < 5; ++i) {
    deep.append(58, static_cast<char>('a' + i));
    deep.append("层/");
  }
  const std::string file = deep + "深处.txt";
  fs::path folder = *staging;
  // CreateDirectoryW makes one level at a time. Offsets are in bytes: the first slash is at 61,
  // the next name starts at 62, and the closing slash ends the loop at 310.
  for (size_t at = 0; at < deep.size();) {
    const size_t slash = deep.find('/', at);
    folder /= pathFromUtf8(deep.substr(at, slash - at));
    ASSERT_TRUE(::CreateDirectoryW(whole(folder).c_str(), nullptr)) << ::GetLastError();
    at = slash + 1;
  }
  ASSERT_TRUE(writeExactly(*staging / pathFromUtf8(file), "deep"));
  ASSERT_TRUE(writeExactly(*staging / "只读.txt", "new"));
  ASSERT_TRUE(writeExactly(dest / "只读.txt", "old"));
  // Set only after the old content is written, as CREATE_ALWAYS can't open a read-only file.
  ASSERT_TRUE(::SetFileAttributesW(whole(dest / "只读.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  auto moved = moveIntoPlace(*staging, dest, StagedNames{"UTF-8"}, true, MoveLimits{});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(readExactly(dest / pathFromUtf8(file)), "deep");
  EXPECT_EQ(readExactly(dest / "只读.txt"), "new");
}

TEST_F(StagingWin, WithoutOverwriteWhatIsThereStays) {
  auto staging = makeStagingFolder(dest);
  ASSERT_TRUE(staging.has_value()) << staging.error();
  ASSERT_TRUE(writeExactly(*staging / "a.txt", "new"));
  ASSERT_TRUE(writeExactly(dest / "a.txt", "old"));
  auto moved = moveIntoPlace(*staging, dest, StagedNames{"UTF-8"}, false, MoveLimits{});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(readExactly(dest / "a.txt"), "old");
  // A file held back is no error: the move succeeds and just doesn't count it.
  EXPECT_EQ(moved->placed, 0u);
}

}  // namespace
}  // namespace tdr
