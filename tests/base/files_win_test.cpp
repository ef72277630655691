#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>

#include "base/files.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

HANDLE openWithout(const fs::path& file, DWORD share) {
  return ::CreateFileW(file.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A save meets the file held open without delete sharing (as another program may hold it for
// as long as it likes): it ends with a failure instead of waiting, leaves the old contents and
// no temporary file, and goes through once the file is let go.
TEST(FilesWin, ASaveOverAFileHeldWithoutDeleteSharingEndsWithAFailure) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "settings.json";
  ASSERT_TRUE(writeFileAtomic(file, "old").has_value());

  HANDLE held = openWithout(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto save = std::async(std::launch::async, [&] { return writeFileAtomic(file, "new"); });
  // Bounded, so that a save that waits for ever fails this test instead of hanging it.
  ASSERT_EQ(save.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the save is still waiting for the held file";
  auto result = save.get();
  ::CloseHandle(held);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("rename"), std::string::npos) << result.error();
  EXPECT_EQ(readWholeFile(file).value_or(""), "old");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "a temporary file was left beside it";

  ASSERT_TRUE(writeFileAtomic(file, "new").has_value());
  EXPECT_EQ(readWholeFile(file).value_or(""), "new");
}

}  // namespace
}  // namespace tdr
