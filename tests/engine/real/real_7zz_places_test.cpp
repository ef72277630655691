// Where "extract to a folder named after the archive" puts things, and what a compress does
// after the archive is written (its test, the sources to the trash), with the real archiver.
#include <sys/stat.h>

#include <algorithm>

#include "engine/jobs/extract_place.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"

namespace tdr::test {
namespace {

namespace fs = std::filesystem;

// Checks the helpers that derive a folder name and the top-level items on plain strings, then runs
// whole compress and extract jobs and compares the reported status and texts with the tree left on
// disk. The extraction tests first build an archive with the same engine, then extract it and look
// at where the entries landed. Where a job has to be stopped or disturbed at a known moment, the
// engine folder is pointed at a shell script that acts on the archiver's first argument and then
// hands over to the real program. Tests that need the archiver skip themselves when it isn't
// installed.
TEST(ArchiveStem, DropsEveryArchiveExtensionAndVolumeNumber) {
  // An ending is cut only when it belongs to an archive name. So "photo.2024" stays whole,
  // "x.part1.txt" keeps its ".part1" because ".txt" is no archive extension, and ".7z" stays
  // because cutting it would leave an empty name. "v1.0.tar.xz" loses two endings but keeps the
  // dot in "v1.0".
  const std::pair<const char*, const char*> cases[] = {
      {"x.zip", "x"},
      {"x.tar.gz", "x"},
      {"X.TAR.GZ", "X"},
      {"x.tgz", "x"},
      {"x.tar.zst", "x"},
      {"x.part1.rar", "x"},
      {"x.part01.rar", "x"},
      {"x.7z.001", "x"},
      {"x.zip.002", "x"},
      {"x.r00", "x"},
      {"x.gz", "x"},
      {"报告 2024.7z", "报告 2024"},
      {"a.b.zip", "a.b"},
      {"photo.2024", "photo.2024"},
      {"noext", "noext"},
      {".7z", ".7z"},
      {"x.part1.txt", "x.part1.txt"},
      {"v1.0.tar.xz", "v1.0"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(archiveStem(name), stem) << name;
}

TEST(TopItems, FirstComponentsOnceEachWhateverTheSeparator) {
  // Four of the paths ("x", "x/a", "x\b", "x/d/e") fold into the one item "x". The leading "./"
  // and "/" are not components, so "./y" counts as "y" and "/z/c" as "z".
  EXPECT_EQ(topItems({"x", "x/a", "x\\b", "./y", "/z/c", "x/d/e"}),
            (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(topItems({}).empty());
}

// Bytes that don't compress, so a small archive still spans volumes.
std::string noise(size_t n) {
  std::string out(n, '\0');
  // The state must not start at zero: shifts and xors would keep it there and give nothing but
  // zero bytes, which compress very well. The fixed seed makes the bytes the same on every run.
  uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// A source tree: relative path -> contents; a path ending in "/" is an empty folder.
using Tree = std::vector<std::pair<std::string, std::string>>;

// One row of the placement table. The rows are filled by position, so the order of the fields
// matters, and a row that stops at file leaves extractFrom null, which means the archive itself is
// opened.
struct PlaceCase {
  const char* what;
  const char* archive;  // its name in the output folder
  const char* format;
  // Volume size handed to the compress request; an empty string leaves the key out, which gives a
  // single archive.
  const char* volumes;
  Tree sources;  // the archive's contents, at its top level
  // Made in the output folder before the extraction.
  std::vector<std::string> alreadyThere;
  // The folder the extraction lands in, relative to the output folder ("" = itself), and a
  // file that must be there afterwards, relative to that folder.
  const char* folder;
  const char* file;
  const char* extractFrom = nullptr;  // another volume of the set to name, when not the archive
};

// Adds the archive building that the table test repeats for each row; the other tests on this
// fixture compress their sources directly.
class ExtractPlace : public RealEngine {
 protected:
  // Writes the sources and compresses their top items into out/archive.
  void makeArchive(const PlaceCase& c) {
    const fs::path src = path("src");
    std::vector<std::string> tops;
    for (const auto& [rel, data] : c.sources) {
      // The trailing slash is what tells an empty folder from a file, as in {"b/", ""}; without
      // this branch the folder could not be part of the archive.
      if (rel.back() == '/')
        fs::create_directories(src / rel);
      else
        writeFile(src / rel, data);
      // Sources are named by their top item, not file by file, so "x/a.txt" is passed as src/x and
      // keeps its folder in the archive. The search keeps a folder with several files from being
      // passed more than once.
      for (const auto& top : topItems({rel}))
        if (std::find(tops.begin(), tops.end(), (src / top).string()) == tops.end())
          tops.push_back((src / top).string());
    }
    fs::create_directories(path("out"));
    ojson req = {{"archive", str("out/" + std::string(c.archive))}, {"format", c.format}};
    req["sources"] = tops;
    if (*c.volumes) req["volumes"] = c.volumes;
    const ojson t = compress(req);
    // A failed ASSERT returns only from this helper, not from the test, so the caller has to ask
    // HasFatalFailure afterwards.
    ASSERT_EQ(t["status"], "done") << c.what << ": " << toJsonText(t);
    // Folders are compressed whole, so leftovers would get into later rows: the a.txt of "x/a.txt"
    // would turn up in the archive meant to hold only "x/x/a.txt".
    fs::remove_all(src);
  }
};

// Two questions decide the folder: does the archive have exactly one top item, and is the wanted
// name free? In the "name taken" row two loose files ask for "x", but a folder "x" and a file "x
// (2)" exist, so they land in "x (3)". In the row after it the single item "x" is taken, so it
// goes to "x (2)/x/a.txt".
TEST_F(ExtractPlace, OneItemGoesBesideTheArchiveOtherwiseIntoAFreeFolderNamedAfterIt) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  const PlaceCase cases[] = {
      {"one file", "x.zip", "zip", "", {{"note.txt", "n"}}, {}, "", "note.txt"},
      {"one folder", "x.7z", "7z", "", {{"x/a.txt", "a"}}, {}, "", "x/a.txt"},
      {"loose files", "x.7z", "7z", "", {{"a.txt", "a"}, {"b.txt", "b"}}, {}, "x", "b.txt"},
      {"nesting inside the archive stays as it is",
       "x.7z",
       "7z",
       "",
       {{"x/x/a.txt", "a"}},
       {},
       "",
       "x/x/a.txt"},
      {"name taken",
       "x.7z",
       "7z",
       "",
       {{"a.txt", "a"}, {"b.txt", "b"}},
       {"x/", "x (2)"},
       "x (3)",
       "a.txt"},
      {"the single item is taken: a folder of its own",
       "x.zip",
       "zip",
       "",
       {{"x/a.txt", "a"}},
       {"x/"},
       "x (2)",
       "x/a.txt"},
      {"tarball holding a folder", "x.tar.gz", "gzip", "", {{"x/a.txt", "a"}}, {}, "", "x/a.txt"},
      {"tarball of loose files",
       "x.tar.gz",
       "gzip",
       "",
       {{"a.txt", "a"}, {"b/", ""}},
       {},
       "x",
       "a.txt"},
      {"volume set named by a later volume",
       "x.7z",
       "7z",
       "1k",
       {{"a.bin", noise(3000)}, {"b.txt", "b"}},
       {},
       "x",
       "a.bin",
       "x.7z.002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one output folder and mostly the same names, so a leftover "x" would push the
    // next row to "x (2)".
    fs::remove_all(path("out"));
    makeArchive(c);
    if (HasFatalFailure()) return;
    // Made only now because the output folder was emptied above and the archive has just been
    // written into it.
    for (const auto& there : c.alreadyThere) {
      if (there.back() == '/')
        fs::create_directories(path("out/" + there));
      else
        writeFile(path("out/" + there), "kept");
    }
    const std::string from = str("out/" + std::string(c.extractFrom ? c.extractFrom : c.archive));
    const ojson t = runJob("TdrExtract", ojson::array({{{"archive", from},
                                                        {"dest", str("out")},
                                                        {"place", "folder"},
                                                        {"conflict", "skip"}}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // An empty folder is handled apart because joining a path with "" adds a trailing separator,
    // and "out/" does not compare equal to "out" in the check below.
    const fs::path folder = *c.folder ? path("out") / c.folder : path("out");
    EXPECT_EQ(fs::path(t["output"].get<std::string>()), folder);
    EXPECT_TRUE(fs::is_regular_file(folder / c.file)) << (folder / c.file);
    // What was there before is untouched.
    for (const auto& there : c.alreadyThere)
      if (there.back() != '/') {
        EXPECT_EQ(readFile(path("out/" + there)), "kept");
      }
  }
}

// Chosen entries decide by what lands: their paths below the folder they were chosen in.
TEST_F(ExtractPlace, ChosenEntriesCountByTheirPathsBelowTheirFolder) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  writeFile(path("src/docs/a.txt"), "a");
  writeFile(path("src/docs/b.txt"), "b");
  // With a second top folder the whole archive counts as two items. The first row can therefore
  // land in dest itself only if the chosen entries are counted instead.
  writeFile(path("src/docs2/c.txt"), "c");
  ASSERT_EQ(compress({{"archive", str("out/x.7z")},
                      {"sources", {str("src/docs"), str("src/docs2")}}})["status"],
            "done");
  struct Case {
    std::vector<std::string> entries;
    const char* folder;
    const char* file;
  };
  // With "docs" as the base, "docs/a.txt" counts as "a.txt", a single item, and goes straight into
  // dest. Two chosen files are two loose items and get the folder "x".
  const Case cases[] = {
      {{"docs/a.txt"}, "", "a.txt"},
      {{"docs/a.txt", "docs/b.txt"}, "x", "b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ojson t = runJob("TdrExtract", ojson::array({{{"archive", str("out/x.7z")},
                                                        {"dest", str("dest")},
                                                        {"entries", c.entries},
                                                        {"base", "docs"},
                                                        {"place", "folder"}}}));
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    const fs::path folder = *c.folder ? path("dest") / c.folder : path("dest");
    EXPECT_TRUE(fs::is_regular_file(folder / c.file)) << (folder / c.file);
    fs::remove_all(path("dest"));
  }
}

TEST_F(ExtractPlace, AFailedExtractionLeavesNoEmptyFolderAndUnknownPlacesAreRefused) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  writeFile(path("src/a.txt"), "a");
  writeFile(path("src/b.txt"), "b");
  // Two loose files make "x" the folder to extract into. The headers stay unencrypted, so the
  // names can be read without the password and the wrong one only matters for the data.
  ASSERT_EQ(compress({{"archive", str("out/x.7z")},
                      {"sources", {str("src/a.txt"), str("src/b.txt")}},
                      {"password", "secret"},
                      {"enc_headers", false}})["status"],
            "done");
  const ojson t = runJob("TdrExtract", ojson::array({{{"archive", str("out/x.7z")},
                                                      {"dest", str("out")},
                                                      {"place", "folder"},
                                                      {"password", "wrong"}}}));
  EXPECT_EQ(t["status"], "failed");
  EXPECT_FALSE(fs::exists(path("out/x")));
  // Made with call rather than runJob because the refusal comes in the direct answer, as code -1
  // with a message.
  const ojson refused = call(
      "TdrExtract",
      ojson::array({{{"archive", str("out/x.7z")}, {"dest", str("out")}, {"place", "elsewhere"}}}));
  EXPECT_EQ(refused["code"], -1);
  EXPECT_EQ(refused["msg"], "未知的解压位置: elsewhere");
}

// A zip whose files have passwords of their own: "right" opens a.txt and d/c.txt, and passes
// d/b.txt's one-byte check though it isn't its password, so the archiver writes noise there and
// keeps it, failing only its check. In a folder of the extraction's own the noise goes; the rest
// stays.
TEST_F(ExtractPlace, WhatAWrongPasswordWroteGoesFromTheExtractionsOwnFolders) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  writeFile(path("out/m.zip"), fixture("mixed-passwords.zip"));
  struct Case {
    const char* what;
    ojson extra;
    std::vector<std::string> left;  // below out, sorted
  } cases[] = {
      {"a folder named after the archive",
       {{"place", "folder"}},
       {"m", "m.zip", "m/a.txt", "m/d", "m/d/c.txt"}},
      {"a base folder, through the staging folder", {{"base", "d"}}, {"c.txt", "m.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ojson req = {{"archive", str("out/m.zip")}, {"dest", str("out")}, {"password", "right"}};
    // Adds the row's own keys to the common request, so the second row carries a base and no place
    // at all.
    req.update(c.extra);
    const ojson t = runJob("TdrExtract", ojson::array({req}));
    EXPECT_EQ(t["status"], "failed");
    EXPECT_NE(t["error"].get<std::string>().find("密码错误"), std::string::npos) << t;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(path("out")))
      left.push_back(fs::relative(e.path(), path("out")).generic_string());
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    // The first sorted name tells the rows apart: "m" comes first only where a folder named after
    // the archive was made.
    EXPECT_EQ(readFile(path("out") / (c.left[0] == "m" ? "m/d/c.txt" : "c.txt")), "c");
    // The archive is kept for the next row. Removing "m" takes its contents along, and remove_all
    // on the nested names that follow is no error when they are already gone.
    for (const auto& name : left)
      if (name != "m.zip") fs::remove_all(path("out") / name);
  }
}

TEST_F(ExtractPlace, ACancelledExtractionTakesItsEmptyFolderAway) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  writeFile(path("src/a.txt"), "a");
  writeFile(path("src/b.txt"), "b");
  ASSERT_EQ(compress({{"archive", str("out/x.7z")},
                      {"sources", {str("src/a.txt"), str("src/b.txt")}}})["status"],
            "done");
  // The extraction itself waits until it is cancelled; listing the archive doesn't.
  const fs::path dir = path("engine");
  fs::create_directories(dir);
  // Only the command "x" sleeps; other commands go to the real archiver at once with their
  // arguments unchanged.
  writeFile(dir / "7zz", "#!/bin/sh\nif [ \"$1\" = x ]; then sleep 60; fi\nexec " +
                             realEngineDir() + "/7zz \"$@\"\n");
  fs::permissions(dir / "7zz", fs::perms::owner_all);
  app->updateConfig([&](AppConfig& c) { c.EngineDir = dir.string(); });
  const ojson r = call(
      "TdrExtract",
      ojson::array({{{"archive", str("out/x.7z")}, {"dest", str("out")}, {"place", "folder"}}}));
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  // The folder is made before the archiver starts.
  for (int i = 0; i < 600 && !fs::exists(path("out/x")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 600 rounds of 50 ms, 30 seconds, which is less than the script's
  // 60-second sleep.
  ASSERT_TRUE(fs::is_directory(path("out/x")));
  call("TdrCancelTask", ojson::array({r["task_id"]}));
  // The task's final state and the removed folder can be checked only once the job has ended.
  app->tasks.waitIdle();
  EXPECT_EQ(task(r["task_id"])["error"], "已取消");
  EXPECT_FALSE(fs::exists(path("out/x")));
}

// An engine folder whose 7zz is the real one, except that before a test it damages the middle
// of the archive it is given: the archive written is fine, what the test reads isn't.
class CompressAfter : public RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    // The home trash lies under XDG_DATA_HOME, so this sends trashed files to data/Trash/files,
    // where trashed() looks, and not to the trash of whoever runs the tests.
    trash = std::make_unique<EnvGuard>("XDG_DATA_HOME", str("data"));
  }

  // The script relies on the archive being the second argument of the "t" command. It overwrites
  // 18 bytes from the middle on, and conv=notrunc keeps the rest of the file and its size.
  void damageBeforeTest() {
    const fs::path dir = path("engine");
    fs::create_directories(dir);
    writeFile(dir / "7zz",
              "#!/bin/sh\n"
              "if [ \"$1\" = t ]; then\n"
              "  size=$(stat -c %s \"$2\")\n"
              "  printf 'DAMAGEDAMAGEDAMAGE' | dd of=\"$2\" bs=1 seek=$((size / 2)) conv=notrunc "
              "2>/dev/null\n"
              "fi\n"
              "exec " +
                  realEngineDir() + "/7zz \"$@\"\n");
    fs::permissions(dir / "7zz", fs::perms::owner_all);
    app->updateConfig([&](AppConfig& c) { c.EngineDir = dir.string(); });
  }

  // Sorted names of the items in the trash. The error code makes a trash folder that was never
  // created give an empty list instead of an exception.
  std::vector<std::string> trashed() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(path("data/Trash/files"), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  void writeSources() {
    // Random data hardly shrinks, so this file fills nearly the whole archive and the middle that
    // damageBeforeTest overwrites falls into packed data.
    writeRandomFile(path("src/big.bin"), 256 * 1024);
    writeFile(path("src/dir/a.txt"), "a");
  }
  ojson request(bool deleteSources) const {
    return {{"archive", str("out/s.7z")},
            {"sources", {str("src/big.bin"), str("src/dir")}},
            {"format", "7z"},
            {"test_after", true},
            {"delete_sources", deleteSources}};
  }

  std::unique_ptr<EnvGuard> trash;
};

TEST_F(CompressAfter, APassingTestThenTheSourcesGoToTheTrash) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio not installed";
  writeSources();
  ojson t = compress(request(false));
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(t["result"], "压缩完成并测试通过: " + str("out/s.7z"));
  // The total the ratio is taken from is what was compressed, not the archive the test read.
  constexpr int64_t kSourceBytes = 256 * 1024 + 1;
  // 262144 bytes of big.bin plus the single byte of a.txt make 262145; the folder itself adds
  // nothing.
  EXPECT_EQ(t["bytes_total"], kSourceBytes);
  EXPECT_TRUE(fs::exists(path("src/big.bin")));
  fs::remove(path("out/s.7z"));

  t = compress(request(true));
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(t["result"], "压缩完成并测试通过: " + str("out/s.7z") + "，源文件已移到回收站");
  EXPECT_EQ(t["bytes_total"], kSourceBytes);
  EXPECT_FALSE(fs::exists(path("src/big.bin")));
  EXPECT_FALSE(fs::exists(path("src/dir")));
  // The folder is moved as one item, so a.txt is not listed on its own.
  EXPECT_EQ(trashed(), (std::vector<std::string>{"big.bin", "dir"}));
  // The archive holds them all the same.
  const ojson listing = call("TdrListArchive", ojson::array({str("out/s.7z"), ""}));
  EXPECT_EQ(listedPaths(listing), (std::vector<std::string>{"big.bin", "dir", "dir/a.txt"}));
}

TEST_F(CompressAfter, AFailingTestFailsTheTaskAndKeepsTheSources) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  writeSources();
  damageBeforeTest();
  for (const bool deleteSources : {false, true}) {
    SCOPED_TRACE(deleteSources);
    // Nothing is there in the first round, which fs::remove reports as false, not as an error. The
    // second round needs the failed archive gone, and uses the same sources again.
    fs::remove(path("out/s.7z"));
    const ojson t = compress(request(deleteSources));
    ASSERT_EQ(t["status"], "failed") << toJsonText(t);
    const std::string error = t["error"];
    // Only the start is compared, since the reason for the failure follows the colon.
    EXPECT_TRUE(error.starts_with(deleteSources ? "压缩完成，但测试未通过，源文件未删除: "
                                                : "压缩完成，但测试未通过: "))
        << error;
    EXPECT_TRUE(fs::is_regular_file(path("src/big.bin")));
    EXPECT_TRUE(fs::is_regular_file(path("src/dir/a.txt")));
    EXPECT_TRUE(trashed().empty());
  }
}

TEST_F(CompressAfter, ASourceGoneBeforeDeletionIsNamedAndAnArchiveInsideASourceIsRefused) {
  if (!haveRealEngine()) GTEST_SKIP() << "7zz not installed";
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio not installed";
  writeSources();
  // The shim removes one source once the archive is written, before the deletion comes.
  const fs::path dir = path("engine");
  fs::create_directories(dir);
  // The "t" command runs after the archive is written and before the sources are deleted, so
  // src/dir is already packed when it disappears.
  writeFile(dir / "7zz", "#!/bin/sh\nif [ \"$1\" = t ]; then rm -rf '" + str("src/dir") +
                             "'; fi\nexec " + realEngineDir() + "/7zz \"$@\"\n");
  fs::permissions(dir / "7zz", fs::perms::owner_all);
  app->updateConfig([&](AppConfig& c) { c.EngineDir = dir.string(); });
  const ojson t = compress(request(true));
  // A source that has already gone doesn't fail the task; it is only counted and named in the
  // result.
  ASSERT_EQ(t["status"], "done") << toJsonText(t);
  EXPECT_EQ(t["result"], "压缩完成并测试通过: " + str("out/s.7z") +
                             "，源文件已移到回收站（1 项在删除前已不存在: " + str("src/dir") +
                             "）");
  EXPECT_EQ(trashed(), (std::vector<std::string>{"big.bin"}));

  writeFile(path("src2/a.txt"), "a");
  // Moving src2 to the trash would take the new archive with it, so the request is turned down and
  // the source stays.
  const ojson refused = call("TdrCompress", ojson::array({{{"archive", str("src2/in.7z")},
                                                           {"sources", {str("src2")}},
                                                           {"delete_sources", true}}}));
  EXPECT_EQ(refused["code"], -1);
  EXPECT_EQ(refused["msg"], "归档位于要删除的源文件夹中，无法在压缩后删除源文件: " + str("src2"));
  EXPECT_TRUE(fs::exists(path("src2/a.txt")));
}

}  // namespace
}  // namespace tdr::test
