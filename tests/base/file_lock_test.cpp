#include "base/file_lock.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Two takers of one lock file (two opens, as two processes would have): the second waits at
// most its bound, fails in words, and gets the lock once the first lets it go.
TEST(FileLock, ExcludesAnotherTakerAndGivesUpAfterItsBound) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "settings.json.lock";
  {
    const auto first = FileLock::acquire(file);
    ASSERT_TRUE(first) << first.error();
    const auto second = FileLock::acquire(file, std::chrono::milliseconds(50));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("无法锁定 ")) << second.error();
  }
  const auto third = FileLock::acquire(file, std::chrono::milliseconds(50));
  EXPECT_TRUE(third) << third.error();
}

// A lock file that can't be made (its folder is missing) is an error at once, not a wait.
TEST(FileLock, ALockFileThatCantBeMadeIsAnError) {
  test::TempDir tmp;
  auto got = FileLock::acquire(tmp.path() / "missing" / "x.lock");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("无法打开锁文件 ")) << got.error();
}

}  // namespace
}  // namespace tdr
