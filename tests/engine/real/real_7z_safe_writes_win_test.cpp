// An extraction cancelled while the real 7z.exe writes a large member over a file the user
// already has: in every conflict mode the user's file stays byte for byte, nothing cut short
// stays under a real name, and no staging folder is left. 7z.exe sets a file's whole size
// before it writes the data, so only the checksum tells a cut-short file here.
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/utf8_path.h"
#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;

constexpr const char* kUserData = "PRECIOUS USER DATA\r\n";

class SafeWritesWin : public test::RealEngine {
 protected:
  // The staging folder's member file once the archiver has begun it.
  bool begun(const fs::path& dest, const fs::path& member) const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest, ec)) {
      if (!utf8Of(e.path().filename()).starts_with(".tdr-extract-")) continue;
      const auto size = fs::file_size(e.path() / member, ec);
      if (!ec && size > 0) return true;
    }
    return false;
  }

  std::vector<std::string> tree(const fs::path& dest) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string rel = genericUtf8Of(it->path().lexically_relative(dest));
      if (it->is_directory()) rel += "/";
      out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SafeWritesWin, ACancelMidFileLeavesTheUsersFileInEveryConflictMode) {
  if (!test::haveRealEngine()) GTEST_SKIP() << "7z.exe not found";
  constexpr uint64_t kBig = uint64_t{300} << 20;
  test::writeRandomFile(path("src/big/random300.bin"), kBig);
  RunOutput made = app->engine.run7z(std::stop_token(),
                                     {"a", "-mx0", "-sccUTF-8", str("big.7z"), str("src/big")});
  ASSERT_TRUE(made.ok()) << made.failure << made.stderrText;
  fs::remove_all(path("src"));
  for (const char* conflict : {"overwrite", "skip", "rename"}) {
    SCOPED_TRACE(conflict);
    fs::remove_all(path("dest"));
    writeFile(path("dest") / fs::path("big/random300.bin"), kUserData);
    const ojson r =
        call("TdrExtract",
             ojson::array(
                 {{{"archive", str("big.7z")}, {"dest", str("dest")}, {"conflict", conflict}}}));
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    const std::string id = r["task_id"];
    bool caught = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(caught = begun(path("dest"), fs::path("big/random300.bin"))) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    call("TdrPauseTask", ojson::array({id}));
    EXPECT_TRUE(caught) << "the archiver was never seen writing";
    // Paused while it wrote: the job hasn't ended, and the user's file is as it was.
    EXPECT_EQ(task(id)["status"], "running") << toJsonText(task(id));
    EXPECT_EQ(readFile(path("dest") / fs::path("big/random300.bin")), kUserData);
    call("TdrCancelTask", ojson::array({id}));
    app->tasks.waitIdle();
    EXPECT_EQ(task(id)["error"], "已取消") << toJsonText(task(id));
    EXPECT_EQ(readFile(path("dest") / fs::path("big/random300.bin")), kUserData);
    EXPECT_EQ(tree(path("dest")), (std::vector<std::string>{"big/", "big/random300.bin"}));
  }
}

}  // namespace
}  // namespace tdr
