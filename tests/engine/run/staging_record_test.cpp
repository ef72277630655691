// The record of staging folders in use: at start-up the folders an ended process left are
// removed wherever they are, even in a destination never used again; a running process's, a
// link put in a folder's place and everything else stay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "engine/jobs/extract_plan.h"
#include "tests/engine/real_engine.h"
#include "tests/support/recording_shell.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// A process that makes a staging folder in dest as an extraction does, writes a file in it
// and then waits; released, it ends without clearing the folder (as a crash would). With
// swapTo, it puts a link to swapTo in the folder's place first.
class Extractor {
 public:
  explicit Extractor(const fs::path& dest, const fs::path& swapTo = {}) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      auto made = makeStagingFolder(dest);
      std::string said = made ? made->string() : std::string();
      if (made) {
        test::writeFile(*made / "part.bin", "half written");
        if (!swapTo.empty()) {
          std::error_code ec;
          fs::remove_all(*made, ec);
          fs::create_directory_symlink(swapTo, *made, ec);
        }
      }
      said.push_back('\n');
      if (::write(up[1], said.data(), said.size()) < 0) ::_exit(1);
      char c;
      if (::read(down[0], &c, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    std::string got;
    char c;
    while (::read(up[0], &c, 1) == 1 && c != '\n') got.push_back(c);
    ::close(up[0]);
    staging_ = got;
  }
  ~Extractor() { end(); }
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void end() {
    if (release_ < 0) return;
    // A byte rather than the pipe's end: the other extractors' processes hold its copies.
    if (::write(release_, "x", 1) != 1) ADD_FAILURE() << "cannot release " << pid_;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }
  const fs::path& staging() const { return staging_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  fs::path staging_;
};

class StagingRecord : public ::testing::Test {
 protected:
  void TearDown() override { setStagingRecord({}); }
  bool recorded(const fs::path& p) const {
    return test::readFile(record).find(p.string()) != std::string::npos;
  }
  test::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path record = root / "run/extract-staging.list";
};

TEST_F(StagingRecord, StartUpRemovesWhatEndedProcessesLeftAndNothingElse) {
  setStagingRecord(record);
  test::writeFile(root / "kept/keep.txt", "not the extraction's");

  Extractor ended(root / "a");
  Extractor running(root / "b");
  Extractor swapped(root / "c", root / "kept");
  ASSERT_FALSE(ended.staging().empty());
  ASSERT_FALSE(running.staging().empty());
  ASSERT_FALSE(swapped.staging().empty());
  ended.end();
  swapped.end();
  auto mine = makeStagingFolder(root / "d");
  ASSERT_TRUE(mine.has_value()) << mine.error();
  for (const fs::path& p : {ended.staging(), running.staging(), swapped.staging(), *mine})
    EXPECT_TRUE(recorded(p)) << p;

  removeRecordedStaging(record);
  EXPECT_FALSE(fs::exists(ended.staging()));
  EXPECT_TRUE(fs::is_directory(root / "a"));  // only the staging folder goes
  EXPECT_TRUE(fs::exists(running.staging() / "part.bin"));
  EXPECT_TRUE(fs::is_symlink(swapped.staging()));
  EXPECT_EQ(test::readFile(root / "kept/keep.txt"), "not the extraction's");
  EXPECT_TRUE(fs::is_directory(*mine));
  EXPECT_FALSE(recorded(ended.staging()));
  EXPECT_FALSE(recorded(swapped.staging()));
  EXPECT_TRUE(recorded(running.staging()));

  // Once the running one has ended, the next start-up clears its folder too.
  running.end();
  removeRecordedStaging(record);
  EXPECT_FALSE(fs::exists(running.staging()));
  EXPECT_TRUE(fs::is_directory(*mine));

  // A folder cleared by its own process leaves the record.
  fs::remove_all(*mine);
  forgetStagingFolder(*mine);
  EXPECT_FALSE(recorded(*mine));
}

TEST_F(StagingRecord, JobsOnManyThreadsLoseNoEntry) {
  setStagingRecord(record);
  std::vector<fs::path> kept(4);
  {
    std::vector<std::jthread> jobs;
    for (size_t t = 0; t < kept.size(); ++t) {
      jobs.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          auto made = makeStagingFolder(root / ("dest" + std::to_string(t)));
          if (!made) continue;
          if (i == 9) {
            kept[t] = *made;  // still in use
          } else {
            fs::remove_all(*made);
            forgetStagingFolder(*made);
          }
        }
      });
    }
  }
  // Exactly the folders still in use are recorded.
  std::string text = test::readFile(record);
  for (const fs::path& p : kept) {
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(recorded(p)) << p;
    text.erase(text.find(p.string()), p.string().size() + 1);
  }
  EXPECT_EQ(text, "");
}

TEST_F(StagingRecord, TheApplicationRecordsInItsRunFolderAndClearsAtStartUp) {
  App app((root / "run").string());
  Extractor crashed(root / "out");
  ASSERT_FALSE(crashed.staging().empty());
  crashed.end();
  EXPECT_TRUE(recorded(crashed.staging()));
  app.startup(std::make_shared<test::RecordingShell>());
  EXPECT_FALSE(fs::exists(crashed.staging()));
  EXPECT_FALSE(recorded(crashed.staging()));
}

}  // namespace
}  // namespace tdr
