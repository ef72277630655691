// The plan's temporary things and finishing renames, on real files.
#include "engine/run/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/env_guard.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Replaces whatever p held. The parent folder must already exist, since an ofstream creates only
// the file.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Five names become four arguments, in their given order. "a.txt" and "@b" share one list file,
// passed as "@" and its path. " c" (leading space) and "d\xFF" (not valid UTF-8) stay plain
// arguments, and "e" after them opens a second list file.
TEST(RunPlan, ListFilesLiveInAPrivateFolderThatGoesWithThePlan) {
  test::TempDir tmp;
  // Makes the plan create its folder under tmp, which the parent_path check below relies on.
  test::EnvGuard tmpdir("TMPDIR", tmp.str());
  fs::path folder;
  {
    RunPlan plan;
    auto args = plan.nameArguments({"a.txt", "@b", " c", "d\xFF", "e"});
    ASSERT_TRUE(args) << args.error();
    ASSERT_EQ(args->size(), 4u);
    ASSERT_TRUE((*args)[0].starts_with("@"));
    ASSERT_TRUE((*args)[3].starts_with("@"));
    folder = fs::path((*args)[0].substr(1)).parent_path();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits, so only the permissions are compared: all for the owner,
    // none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(test::readFile((*args)[0].substr(1)), "a.txt\n@b\n");
    EXPECT_EQ((*args)[1], " c");
    EXPECT_EQ((*args)[2], "d\xFF");
    EXPECT_EQ(test::readFile((*args)[3].substr(1)), "e\n");
  }
  EXPECT_FALSE(fs::exists(folder));
}

// finish() is never called, so the plan's destructor has to clear everything and leave the rename
// undone. An a.7z in the folder would fail the check as surely as a leftover temporary.
TEST(RunPlan, TemporariesGoOnEveryWayOutAndRenamesOnlyWhenAsked) {
  test::TempDir tmp;
  const fs::path temp = tmp / ".tdr-x-a.7z";
  {
    RunPlan plan;
    // Registered before any of the files exist, so the volumes and the unfinished ".003.tmp" can
    // only be found when the plan cleans up.
    plan.addTemporary(temp, true);
    put(temp, "t");
    put(volumePath(temp, 1), "1");
    put(volumePath(temp, 2), "2");
    put(volumePath(temp, 3).string() + ".tmp", "3, unfinished");
    plan.renames.push_back({temp, tmp / "a.7z", true, true});
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(RunPlan, ReplacingAVolumeSetRemovesWhatIsLeftOfTheOldOne) {
  test::TempDir tmp;
  const fs::path to = tmp / "a.7z";
  const fs::path from = tmp / ".tdr-x-a.7z";
  // Four old volumes and an old single file meet a new set of two. Volumes 3 and 4 and the bare
  // a.7z must go, or they would sit beside the new set as if they belonged to it.
  for (int i = 1; i <= 4; ++i) put(volumePath(to, i), "old");
  put(to, "old single");
  for (int i = 1; i <= 2; ++i) put(volumePath(from, i), "new " + std::to_string(i));
  RunPlan plan;
  plan.renames.push_back({from, to, true, true});
  ASSERT_TRUE(plan.finish());
  EXPECT_EQ(test::readFile(volumePath(to, 1)), "new 1");
  EXPECT_EQ(test::readFile(volumePath(to, 2)), "new 2");
  EXPECT_FALSE(fs::exists(volumePath(to, 3)));
  EXPECT_FALSE(fs::exists(volumePath(to, 4)));
  EXPECT_FALSE(fs::exists(to));
  EXPECT_TRUE(existingVolumes(from).empty());

  // An add keeps whatever else is there.
  for (int i = 3; i <= 4; ++i) put(volumePath(to, i), "other");
  put(volumePath(from, 1), "newer");
  RunPlan add;
  add.renames.push_back({from, to, true, false});
  ASSERT_TRUE(add.finish());
  // Volume 1 was replaced, volume 2 is left from the first rename, and 3 and 4 are the "other"
  // files.
  EXPECT_EQ(existingVolumes(to).size(), 4u);
  EXPECT_EQ(test::readFile(volumePath(to, 1)), "newer");

  // One file in place of the set.
  put(from, "one file");
  RunPlan single;
  single.renames.push_back({from, to, false, true});
  ASSERT_TRUE(single.finish());
  EXPECT_EQ(test::readFile(to), "one file");
  EXPECT_TRUE(existingVolumes(to).empty());

  // A rename that can't be done says so and leaves the target alone.
  RunPlan missing;
  missing.renames.push_back({tmp / "nothing", to, false, true});
  auto r = missing.finish();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("nothing"), std::string::npos);
  EXPECT_EQ(test::readFile(to), "one file");
}

TEST(RunPlan, VolumeNames) {
  EXPECT_EQ(volumePath("a.7z", 1), fs::path("a.7z.001"));
  EXPECT_EQ(volumePath("/x/a", 42), fs::path("/x/a.042"));
  // Numbers are padded to three digits, not cut to them.
  EXPECT_EQ(volumePath("a", 1000), fs::path("a.1000"));
}

TEST(CheckSources, NamesTheFirstMissingOne) {
  test::TempDir tmp;
  put(tmp / "a", "a");
  // The link's target doesn't exist, yet the link passes as a source: the check looks at the link
  // itself.
  fs::create_symlink(tmp / "gone", tmp / "link");
  EXPECT_TRUE(checkSources({(tmp / "a").string(), (tmp / "link").string(), tmp.str()}));
  auto r = checkSources({(tmp / "a").string(), (tmp / "b").string(), (tmp / "c").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "找不到源文件: " + (tmp / "b").string());
}

}  // namespace
}  // namespace tdr
