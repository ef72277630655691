// The file chooser's folder listing on Windows: the hidden attribute, drive roots, and paths
// with "\" and a drive.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>

#include "app/folder_listing.h"
#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

TEST(FolderListingWin, HiddenAttributeDrivesAndBreadcrumbs) {
  test::TempDir dir;
  const fs::path f = dir.path() / "f";
  fs::create_directories(f / "sub");
  std::ofstream(f / "shown.txt") << "x";
  std::ofstream(f / "marked.txt") << "x";
  ASSERT_TRUE(SetFileAttributesW((f / "marked.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));

  const ojson r = listFolder(utf8Of(f), "");
  ASSERT_EQ(r["code"], 0) << r.dump();
  std::map<std::string, bool> hidden;
  for (const auto& e : r["entries"]) hidden[e["name"].get<std::string>()] = e["hidden"].get<bool>();
  EXPECT_EQ(hidden, (std::map<std::string, bool>{
                        {"marked.txt", true}, {"shown.txt", false}, {"sub", false}}));

  // A drive's root is the first crumb, each folder on the way after it.
  const std::string root = utf8Of(f.root_path());
  ASSERT_EQ(root.size(), 3u) << root;
  EXPECT_EQ(r["parts"][0]["path"], root);
  EXPECT_EQ(r["parts"].back()["name"], "f");
  EXPECT_EQ(r["parts"].back()["path"], utf8Of(f));
  bool listed = false;
  for (const auto& d : r["roots"]) listed = listed || d == root;
  EXPECT_TRUE(listed) << r["roots"].dump();

  // "/" separates as "\" does; a name with a Windows-only meaning is refused when joined.
  const ojson sub = listFolder(utf8Of(f), "sub/");
  ASSERT_EQ(sub["code"], 0) << sub.dump();
  EXPECT_EQ(sub["path"], utf8Of(f / "sub"));
  EXPECT_EQ(listFolder(utf8Of(f), "CON")["code"], -1);
  EXPECT_EQ(listFolder(utf8Of(f), "gone")["msg"], "不存在：" + utf8Of(f / "gone"));
}

}  // namespace
}  // namespace tdr
