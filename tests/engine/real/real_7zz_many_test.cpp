// A selection of 100,000 files, through the page's operation table, against the installed 7zz.
#include <fcntl.h>
#include <unistd.h>

#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::RealEngine;

TEST_F(RealEngine, HundredThousandChosenFilesCompressAndHash) {
  constexpr int kFiles = 100000;
  std::vector<std::string> files;
  files.reserve(kFiles);
  for (int d = 0; d < 100; ++d) fs::create_directories(path("many/folder-" + std::to_string(d)));
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "many/folder-%d/chosen file %06d.txt", i % 100, i);
    std::string p = str(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, name, 8), 8);
    ::close(fd);
    files.push_back(std::move(p));
  }
  // One argument list this long would be far beyond what the system lets a program start with.
  ojson t = compress(
      {{"archive", str("many.7z")}, {"sources", files}, {"format", "7z"}, {"method", "Copy"}});
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  ojson l = call("TdrListArchive", ojson::array({str("many.7z"), ""}));
  ASSERT_EQ(l["code"], 0) << l["msg"];
  EXPECT_EQ(l["entries"].size(), static_cast<size_t>(kFiles) + 1);  // and the archive's block

  ojson h = call("TdrHash", ojson::array({files}));
  ASSERT_EQ(h["code"], 0) << h["msg"];
  EXPECT_EQ(h["results"].size(), static_cast<size_t>(kFiles));
}

}  // namespace
}  // namespace tdr
