// The window's drop handler turns URIs into the page's "files:dropped" event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace tdr {
namespace {

ojson eventFor(const std::vector<std::string>& uris) {
  std::vector<const char*> list;
  for (const auto& u : uris) list.push_back(u.c_str());
  list.push_back(nullptr);
  return droppedFilesEvent(list.data());
}

TEST(DroppedFiles, LocalPathsAndRejectedUris) {
  struct Case {
    std::vector<std::string> uris;
    std::vector<std::string> paths;
    std::vector<std::string> rejected;
  };
  const std::vector<Case> cases = {
      {{"file:///home/u/a.7z"}, {"/home/u/a.7z"}, {}},
      {{"file:///tmp/%E8%B5%84%E6%96%99%20%231.zip"}, {"/tmp/资料 #1.zip"}, {}},
      {{"file://localhost/srv/b.tar"}, {"/srv/b.tar"}, {}},
      // Another machine's file, the web, other schemes and broken URIs name no local file.
      {{"file://fileserver/share/c.zip"}, {}, {"file://fileserver/share/c.zip"}},
      {{"https://example.com/d.7z", "sftp://host/e", "trash:///f"},
       {},
       {"https://example.com/d.7z", "sftp://host/e", "trash:///f"}},
      {{"file:///bad%ZZescape", "relative/path"}, {}, {"file:///bad%ZZescape", "relative/path"}},
      // A name that isn't UTF-8 can't reach the page as text.
      {{"file:///tmp/%FF%FE.7z"}, {}, {"file:///tmp/%FF%FE.7z"}},
      {{"file:///a", "http://x/", "file:///b"}, {"/a", "/b"}, {"http://x/"}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.uris));
    ojson e = eventFor(c.uris);
    EXPECT_EQ(e["paths"], ojson(c.paths));
    EXPECT_EQ(e["rejected"], ojson(c.rejected));
  }
  ojson none = droppedFilesEvent(nullptr);
  EXPECT_EQ(none["paths"], ojson::array());
  EXPECT_EQ(none["rejected"], ojson::array());
}

TEST(DroppedFiles, HundredsOfFiles) {
  std::vector<std::string> uris;
  for (int i = 0; i < 800; ++i) uris.push_back("file:///data/f" + std::to_string(i));
  ojson e = eventFor(uris);
  ASSERT_EQ(e["paths"].size(), 800u);
  EXPECT_EQ(e["paths"][799], "/data/f799");
}

}  // namespace
}  // namespace tdr
