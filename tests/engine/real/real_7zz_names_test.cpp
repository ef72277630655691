// Literal names, source checks, list files, the temporary target, replace and add, and path
// information, against the installed 7zz.
#include <algorithm>
#include <cstdio>
#include <set>

#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RealEngine;
using test::writeFile;
using Names = std::vector<std::string>;

// Puts awkward names, missing sources, existing targets, volume sets and chosen folders through
// the installed archiver and checks what it leaves on disk. A test builds its input below the
// temporary folder, runs a job to its end with compress or runJob, or gets a direct answer with
// call, and then reads the result back. Listings go through entryPaths and folders through
// folderNames, both sorted so that the order of entries doesn't matter. Comparing a folder's full
// contents is also how leftovers such as temporary files or old volumes are caught.
Names entryPaths(const ojson& listing) {
  Names paths;
  for (const auto& e : listing["entries"]) {
    // An entry with a Type is the block describing the archive itself, not a file in it.
    if (!e.contains("Type") && e.contains("Path")) paths.push_back(e["Path"]);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Everything in a folder, hidden names included, sorted.
Names folderNames(const fs::path& dir) {
  Names names;
  // Direct children only. A folder that doesn't exist makes the iterator throw, so a caller that
  // can't be sure of it must ask fs::exists first.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A reference digest from outside the engine. The single quotes stop the shell from expanding ? or
// * in the name, so the path itself must hold no single quote; if the command can't be started,
// the result is empty.
std::string sha256Of(const fs::path& file) {
  std::string cmd = "sha256sum '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char line[256] = {};
  // The line starts with the 64 hex digits, followed by the name. A path too long for the buffer
  // loses its own end, never the digest.
  std::string out = std::fgets(line, sizeof line, p) ? std::string(line, 64) : std::string();
  ::pclose(p);
  return out;
}

// Changes the working directory for one scope and puts it back, also when an ASSERT returns early.
// The directory belongs to the whole process, so a test that left it changed would affect those
// after it.
class CwdGuard {
 public:
  // The old directory is stored by the initializer, before the body changes it.
  explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class RealNames : public RealEngine {
 protected:
  ojson listing(const std::string& archive, const std::string& pw = "") {
    return call("TdrListArchive", ojson::array({archive, pw}));
  }
  ojson pathInfo(const std::string& p) { return call("TdrPathInfo", ojson::array({p})); }
};

TEST_F(RealNames, WildcardCharactersInNamesAreLiteral) {
  // As patterns, r?.txt would also match r1.txt and r2.txt, and s*.txt would match sa.txt, so a
  // name that isn't taken literally shows up as extra entries.
  writeFile(path("in/r1.txt"), "one");
  writeFile(path("in/r2.txt"), "two");
  writeFile(path("in/r?.txt"), "question");
  writeFile(path("in/s*.txt"), "star");
  writeFile(path("in/sa.txt"), "sa");

  const std::string archive = str("w?.7z");
  ojson c = compress(
      {{"archive", archive}, {"sources", {str("in/r?.txt"), str("in/s*.txt")}}, {"format", "7z"}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  // The parentheses keep the macro from splitting the list at its comma; a list of one name needs
  // none.
  EXPECT_EQ(entryPaths(listing(archive)), (Names{"r?.txt", "s*.txt"}));

  // An archive that the wildcard would also match, and that isn't one.
  writeFile(path("w1.7z"), "not an archive");
  ojson t = runJob("TdrTestArchive", ojson::array({archive, ""}));
  EXPECT_EQ(t["status"], "done") << toJsonText(t);
  ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive}, {"dest", str("out")}}}));
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_EQ(folderNames(path("out")), (Names{"r?.txt", "s*.txt"}));
  EXPECT_EQ(readFile(path("out/r?.txt")), "question");

  // Every checksum is the chosen file's, none of r1.txt or r2.txt.
  ojson h = call("TdrHash", ojson::array({{str("in/r?.txt")}}));
  ASSERT_EQ(h["code"], 0) << toJsonText(h);
  // Checked first, because the loop below would pass on an empty result without comparing
  // anything.
  ASSERT_FALSE(h["results"].empty());
  for (const auto& row : h["results"]) EXPECT_EQ(row["sha256"], sha256Of(path("in/r?.txt")));
}

TEST_F(RealNames, MissingSourceAmongPresentOnesFailsAndNamesIt) {
  writeFile(path("in/a.txt"), "a");
  writeFile(path("in/b.txt"), "b");
  // Named between two files that exist, so the good ones on either side must not hide it.
  const std::string gone = str("in/gone.txt");
  // Made beforehand so that folderNames can read it after the failure, when it must still be
  // empty.
  fs::create_directories(path("out"));
  ojson c = compress({{"archive", str("out/a.7z")},
                      {"sources", {str("in/a.txt"), gone, str("in/b.txt")}},
                      {"format", "7z"}});
  EXPECT_EQ(c["status"], "failed");
  EXPECT_NE(c["error"].get<std::string>().find(gone), std::string::npos) << toJsonText(c);
  EXPECT_TRUE(folderNames(path("out")).empty());

  ojson h = call("TdrHash", ojson::array({{str("in/a.txt"), gone}}));
  EXPECT_EQ(h["code"], -1);
  EXPECT_TRUE(h["msg"].get<std::string>().starts_with("哈希失败: ")) << toJsonText(h);
  EXPECT_NE(h["msg"].get<std::string>().find(gone), std::string::npos) << toJsonText(h);

  // A link whose target is gone passes the check, and the archiver's warning about it still
  // fails the job.
  fs::create_symlink(gone, path("in/link"));
  ojson l = compress({{"archive", str("out/l.7z")}, {"sources", {str("in/link")}}});
  EXPECT_EQ(l["status"], "failed") << toJsonText(l);
  EXPECT_TRUE(folderNames(path("out")).empty());
}

TEST_F(RealNames, NamesAListFileCannotCarryGoOnTheCommandLine) {
  // The sources are given as bare names, so a leading space, quote, @ or dash really is the first
  // character of the argument; a full path would put a slash in front.
  CwdGuard cwd(tmp.path());
  // The list files' private folders go where the system's temporary files go, and go away.
  fs::create_directories(path("tmpdir"));
  // Points temporary files at a folder of this test, so that the last check can see whether any
  // were left.
  test::EnvGuard tmpdir("TMPDIR", str("tmpdir"));
  // Spaces at the ends, a line feed, quotes and a byte order mark can be lost or misread in a list
  // file, while @ and a dash have a meaning of their own on the command line. The last literal is
  // split because the b of bom would otherwise be read as one more hex digit of \xBF.
  const Names names = {" lead.txt",
                       "trail.txt ",
                       "line\nfeed.txt",
                       "\"quoted\".txt",
                       "@at.txt",
                       "-dash.txt",
                       "plain.txt",
                       "\xEF\xBB\xBF"
                       "bom.txt"};
  // The content repeats the name, so two files swapped on the way are noticed as well as a missing
  // one.
  for (const auto& n : names) writeFile(path(n), "content of " + n);
  ojson c = compress({{"archive", "mixed.7z"}, {"sources", names}, {"format", "7z"}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);

  ojson x = runJob("TdrExtract", ojson::array({{{"archive", "mixed.7z"}, {"dest", "out"}}}));
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  for (const auto& n : names) EXPECT_EQ(readFile(path("out/" + n)), "content of " + n) << n;
  // With all names read back above, an equal count shows that nothing else was extracted.
  EXPECT_EQ(folderNames(path("out")).size(), names.size());

  ojson h = call("TdrHash", ojson::array({names}));
  EXPECT_EQ(h["code"], 0) << toJsonText(h);
  EXPECT_TRUE(folderNames(path("tmpdir")).empty());
}

TEST_F(RealNames, NameThatIsNotUtf8IsArchivedToo) {
  // 7-Zip stops reading a list file at such a line; on the command line it is one more name.
  writeFile(path("in/ok.txt"), "ok");
  writeFile(path("in/bad\xFF"
                 "name.txt"),
            "bad");
  writeFile(path("in/z.txt"), "z");
  // The page's JSON can't carry such a name, so the engine is asked directly.
  CompressReq req;
  req.Archive = str("u.7z");
  req.Sources = {str("in/ok.txt"),
                 str("in/bad\xFF"
                     "name.txt"),
                 str("in/z.txt")};
  req.Format = "7z";
  ojson r = app->engine.TdrCompress(req);
  ASSERT_EQ(r["code"], 0) << toJsonText(r);
  // TdrCompress only starts the task, so its status is final once the tasks are idle.
  app->tasks.waitIdle();
  ojson c = task(r["task_id"]);
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  ojson l = listing(str("u.7z"));
  ASSERT_EQ(l["code"], 0) << toJsonText(l);
  // The odd name stands between two ordinary ones: three entries show that reading neither skipped
  // it nor stopped there.
  EXPECT_EQ(entryPaths(l).size(), 3u) << toJsonText(l);
}

TEST_F(RealNames, FailureLeavesTheTargetFolderAsItWas) {
  writeFile(path("in/a.txt"), "a");
  writeFile(path("out/keep.txt"), "keep");
  const Names before = folderNames(path("out"));
  // A format the archiver can't write fails after it has started.
  for (const char* format : {"lz5", "liz"}) {
    ojson t = compress({{"archive", str(std::string("out/x.") + format)},
                        {"sources", {str("in/a.txt")}},
                        {"format", format}});
    EXPECT_EQ(t["status"], "failed") << format;
    EXPECT_EQ(folderNames(path("out")), before) << format;
  }
  // A folder where the archive should go is left alone.
  fs::create_directories(path("out/dir.7z/inner"));
  // The target is a folder that isn't empty, and it has to survive along with what is in it.
  ojson d = compress({{"archive", str("out/dir.7z")}, {"sources", {str("in/a.txt")}}});
  EXPECT_EQ(d["status"], "failed");
  EXPECT_NE(d["error"].get<std::string>().find("文件夹"), std::string::npos) << toJsonText(d);
  EXPECT_TRUE(fs::is_directory(path("out/dir.7z/inner")));

  // Success leaves the archive under its name and nothing else.
  ojson ok = compress({{"archive", str("out/ok.7z")}, {"sources", {str("in/a.txt")}}});
  ASSERT_EQ(ok["status"], "done") << toJsonText(ok);
  EXPECT_EQ(folderNames(path("out")), (Names{"dir.7z", "keep.txt", "ok.7z"}));
}

TEST_F(RealNames, TargetWithoutExtensionIsWrittenUnderItsOwnName) {
  writeFile(path("in/a.txt"), "a");
  for (const char* format : {"7z", "zip", ""}) {
    SCOPED_TRACE(format);
    // An empty format gives plain-none, a name without an extension like the others.
    const std::string archive = str(std::string("plain-") + (*format ? format : "none"));
    ojson t = compress({{"archive", archive}, {"sources", {str("in/a.txt")}}, {"format", format}});
    ASSERT_EQ(t["status"], "done") << toJsonText(t);
    // The archiver by itself adds an extension to an archive name that has none, so the exact name
    // is looked for.
    EXPECT_TRUE(fs::is_regular_file(archive));
    EXPECT_EQ(entryPaths(listing(archive)), Names{"a.txt"});
  }
}

TEST_F(RealNames, ReplaceMakesAFreshArchiveAndAddUpdatesTheOldOne) {
  writeFile(path("in/old.txt"), "old");
  writeFile(path("in/new.txt"), "new");
  writeFile(path("in/more.txt"), "more");
  const std::string archive = str("a.7z");
  // A null update leaves the field out of the request, while an empty one is sent as it is. The
  // steps below build on each other's archive, so their order matters.
  auto run = [&](const char* source, const char* update, const std::string& pw = "") {
    ojson req = {{"archive", archive}, {"sources", {str(source)}}, {"format", "7z"}};
    if (update) req["update"] = update;
    if (!pw.empty()) req["password"] = pw;
    return compress(req);
  };
  ASSERT_EQ(run("in/old.txt", nullptr)["status"], "done");
  ASSERT_EQ(run("in/new.txt", "replace")["status"], "done");
  EXPECT_EQ(entryPaths(listing(archive)), Names{"new.txt"});
  ASSERT_EQ(run("in/more.txt", "add")["status"], "done");
  EXPECT_EQ(entryPaths(listing(archive)), (Names{"more.txt", "new.txt"}));
  // An empty update behaves like add: the two entries already there stay.
  ASSERT_EQ(run("in/old.txt", "")["status"], "done");
  EXPECT_EQ(entryPaths(listing(archive)), (Names{"more.txt", "new.txt", "old.txt"}));

  // Replacing with a password leaves nothing readable without it.
  ASSERT_EQ(run("in/new.txt", "replace", "pw")["status"], "done");
  ojson x = runJob("TdrTestArchive", ojson::array({archive, ""}));
  EXPECT_EQ(x["status"], "failed") << toJsonText(x);
  Names left = folderNames(tmp.path());
  // This entry isn't made by the test's own steps, so it is taken out before the comparison;
  // anything else besides the archive and its sources would be a leftover.
  std::erase(left, "run");
  EXPECT_EQ(left, (Names{"a.7z", "in"}));

  ojson unknown =
      call("TdrCompress",
           ojson::array(
               {{{"archive", archive}, {"sources", {str("in/new.txt")}}, {"update", "merge"}}}));
  EXPECT_EQ(unknown["code"], -1);
  // Refused by the call itself, so there is no task to wait for.
  EXPECT_FALSE(unknown.contains("task_id"));
}

// The volumes of a set, by number.
Names volumes(const std::string& base) {
  Names found;
  // Goes through .001 to .099 without stopping at a gap, so an old volume left behind a missing
  // number is still found.
  for (int i = 1; i < 100; ++i) {
    char ext[16];
    std::snprintf(ext, sizeof ext, ".%03d", i);
    if (fs::exists(base + ext)) found.push_back(fs::path(base + ext).filename().string());
  }
  return found;
}

TEST_F(RealNames, ReplacingAVolumeSetKeepsTheSetWhole) {
  // With Copy nothing shrinks: 3500 KiB in volumes of 1024 KiB takes four, and the 1500 KiB below
  // takes two. The second set has to be the shorter one for stale volumes to show.
  test::writeRandomFile(path("in/big.bin"), 3500u << 10, 1);
  test::writeRandomFile(path("in/small.bin"), 1500u << 10, 2);
  const std::string archive = str("out/v.7z");
  fs::create_directories(path("out"));
  auto run = [&](const char* source, const char* update, const char* vols) {
    return compress({{"archive", archive},
                     {"sources", {str(source)}},
                     {"format", "7z"},
                     {"method", "Copy"},
                     {"volumes", vols},
                     {"update", update}});
  };
  ASSERT_EQ(run("in/big.bin", "replace", "1m")["status"], "done");
  EXPECT_EQ(volumes(archive), (Names{"v.7z.001", "v.7z.002", "v.7z.003", "v.7z.004"}));
  ojson info = pathInfo(archive);
  // No file has the bare name v.7z; a set is reported by volume_set alone.
  EXPECT_EQ(info["exists"], false);
  EXPECT_EQ(info["volume_set"], true);

  // Adding to a set is refused before anything starts.
  ojson add = call("TdrCompress", ojson::array({{{"archive", archive},
                                                 {"sources", {str("in/small.bin")}},
                                                 {"volumes", "1m"},
                                                 {"update", "add"}}}));
  EXPECT_EQ(add["code"], -1);
  EXPECT_NE(add["msg"].get<std::string>().find("分卷"), std::string::npos) << toJsonText(add);
  EXPECT_EQ(volumes(archive).size(), 4u);

  ASSERT_EQ(run("in/small.bin", "replace", "1m")["status"], "done");
  // The old .003 and .004 must be gone, or they would look like a continuation of the new set.
  EXPECT_EQ(volumes(archive), (Names{"v.7z.001", "v.7z.002"}));
  EXPECT_EQ(folderNames(path("out")), (Names{"v.7z.001", "v.7z.002"}));
  ojson x =
      runJob("TdrExtract", ojson::array({{{"archive", archive + ".001"}, {"dest", str("x1")}}}));
  ASSERT_EQ(x["status"], "done") << toJsonText(x);
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print two binary files of 1500 KiB.
  EXPECT_TRUE(readFile(path("x1/small.bin")) == readFile(path("in/small.bin")));

  // One file in place of the set, and a set in place of one file.
  ASSERT_EQ(run("in/small.bin", "replace", "")["status"], "done");
  EXPECT_EQ(folderNames(path("out")), Names{"v.7z"});
  ojson onto =
      call("TdrCompress",
           ojson::array(
               {{{"archive", archive}, {"sources", {str("in/small.bin")}}, {"volumes", "1m"}}}));
  // Without an update field, a set isn't written where a single file already stands; the same
  // request with replace goes through next.
  EXPECT_EQ(onto["code"], -1) << toJsonText(onto);
  ASSERT_EQ(run("in/small.bin", "replace", "1m")["status"], "done");
  EXPECT_EQ(folderNames(path("out")), (Names{"v.7z.001", "v.7z.002"}));
}

TEST_F(RealNames, PathInfoSaysWhatIsThere) {
  writeFile(path("f.7z"), "12345");
  writeFile(path("set.7z.001"), "1");
  fs::create_directories(path("dir"));
  struct Case {
    std::string path;
    bool exists, isDir;
    int64_t size;
    bool volumeSet;
  };
  // A folder reports size 0, a lone .001 counts as a set although the bare name doesn't exist, and
  // a path below a missing folder is an ordinary "not there" with code 0, not an error.
  const Case cases[] = {{str("f.7z"), true, false, 5, false},
                        {str("dir"), true, true, 0, false},
                        {str("none.7z"), false, false, 0, false},
                        {str("set.7z"), false, false, 0, true},
                        {str("none/deeper.7z"), false, false, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ojson r = pathInfo(c.path);
    ASSERT_EQ(r["code"], 0) << toJsonText(r);
    EXPECT_EQ(r["exists"], c.exists);
    EXPECT_EQ(r["is_dir"], c.isDir);
    EXPECT_EQ(r["size"], c.size);
    EXPECT_EQ(r["volume_set"], c.volumeSet);
  }
  EXPECT_EQ(pathInfo("")["code"], -1);
}

TEST_F(RealNames, EntriesChosenInAFolderLandByTheirPathsBelowIt) {
  writeFile(path("项目资料2024/技术研发/合同扫描件/一.pdf"), "one");
  writeFile(path("项目资料2024/技术研发/合同扫描件/内/二.pdf"), "two");
  writeFile(path("项目资料2024/技术研发/说明.txt"), "note");
  // The folder being viewed. What is extracted lands by its path below this one, so
  // 项目资料2024/技术研发/合同扫描件/一.pdf becomes 合同扫描件/一.pdf in the destination.
  const std::string inside = "项目资料2024/技术研发";
  for (const std::string format : {"7z", "zip", "gzip"}) {
    SCOPED_TRACE(format);
    // The gzip case is a tar inside a gzip, so choosing entries has to work through two layers.
    const std::string archive = str(format == "gzip" ? "base.tar.gz" : "base." + format);
    ASSERT_EQ(compress({{"archive", archive},
                        {"sources", {str("项目资料2024")}},
                        {"format", format}})["status"],
              "done");
    const std::string dest = str("out-" + format);
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive},
                                                  {"dest", dest},
                                                  {"entries", {inside + "/合同扫描件"}},
                                                  {"base", inside},
                                                  {"conflict", "skip"}}}));
    ASSERT_EQ(x["status"], "done") << toJsonText(x);
    // 说明.txt lies in the same base folder but wasn't chosen, so it must not appear, nor may the
    // folders above the base.
    EXPECT_EQ(folderNames(dest), Names{"合同扫描件"});
    EXPECT_EQ(readFile(fs::path(dest) / "合同扫描件/一.pdf"), "one");
    EXPECT_EQ(readFile(fs::path(dest) / "合同扫描件/内/二.pdf"), "two");

    // A file chosen deeper keeps only what lies below the folder viewed; a file already there
    // stays with skip and is replaced with overwrite.
    writeFile(fs::path(dest) / "一.pdf", "old");
    // skip has to run first, while the file still says "old"; after overwrite there would be
    // nothing left to tell the two apart.
    for (const std::string conflict : {"skip", "overwrite"}) {
      x = runJob("TdrExtract", ojson::array({{{"archive", archive},
                                              {"dest", dest},
                                              {"entries", {inside + "/合同扫描件/一.pdf"}},
                                              {"base", inside + "/合同扫描件"},
                                              {"conflict", conflict}}}));
      ASSERT_EQ(x["status"], "done") << toJsonText(x);
      EXPECT_EQ(readFile(fs::path(dest) / "一.pdf"), conflict == "skip" ? "old" : "one");
    }
    // The deeper choice added one file at the top and left the folder from the first extraction in
    // place.
    EXPECT_EQ(folderNames(dest), (Names{"一.pdf", "合同扫描件"}));
  }
}

TEST_F(RealNames, ABaseFolderRefusesWhatItCannotDo) {
  writeFile(path("src/a/x.txt"), "x");
  writeFile(path("src/b.txt"), "b");
  const std::string archive = str("refuse.7z");
  ASSERT_EQ(compress({{"archive", archive}, {"sources", {str("src")}}, {"format", "7z"}})["status"],
            "done");
  struct Case {
    Names entries;
    std::string base, conflict, error;
  };
  // In turn: an entry outside the base, a base the archive doesn't have, a base that is a file,
  // and a valid base and entry with a conflict rule that can't be combined with them.
  const Case cases[] = {
      {{"src/b.txt"}, "src/a", "skip", "所选项不在文件夹“src/a”中: src/b.txt"},
      {{}, "src/none", "skip", "归档中没有: src/none"},
      {{"src/b.txt"}, "src/b.txt", "skip", "不是文件夹: src/b.txt"},
      {{"src/a/x.txt"},
       "src/a",
       "rename",
       "按当前文件夹解压选中项时无法使用“自动重命名”，请选择“覆盖”或“跳过”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.conflict);
    ojson x = runJob("TdrExtract", ojson::array({{{"archive", archive},
                                                  {"dest", str("out")},
                                                  {"entries", c.entries},
                                                  {"base", c.base},
                                                  {"conflict", c.conflict}}}));
    // These requests do become tasks, so the refusal is read from the failed task's error, not
    // from the code of the call.
    EXPECT_EQ(x["status"], "failed") << toJsonText(x);
    EXPECT_EQ(x["error"], c.error);
  }
  // Nothing was written, and no staging folder stays behind.
  EXPECT_TRUE(!fs::exists(path("out")) || folderNames(path("out")).empty());
}

}  // namespace
}  // namespace tdr
