// Members whose stored names aren't plain paths ("./x", "a//b", "../../x", "/etc/x") extracted
// with the real 7zz from zip, tar and 7z archives: a chosen one is written where its name leads
// below the destination, and members that land on one path meet under the rule for a file
// already there; nothing is written outside the test's folder.
#include <map>
#include <set>

#include "tests/engine/real/stored_names.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::allBelow;
using test::kFormats;
using test::readFile;
using test::StoredNames;

TEST_F(StoredNames, AChosenMemberIsExtractedBelowTheFolderWhateverItsName) {
  // The archiver drops "..", "." and empty parts and a leading "/" on the way out, and matches
  // the chosen name as stored: "./docs/readme.txt" is not "docs/readme.txt".
  const std::string stripped = beside.relative_path().string() + "/x.conf";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./x", "x"},
      {"b/./c", "b/c"},
      {"a//b", "a/b"},
      {climbing, stripped},
      {rooted, stripped},
      {"./docs/readme.txt", "docs/readme.txt"},
      {"docs/readme.txt", "docs/readme.txt"},
      {"x", "x"},
  };
  std::vector<std::string> stored;
  for (const auto& [name, file] : cases) stored.push_back(name);
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "x-" + format, stored);
    for (const auto& [name, file] : cases) {
      SCOPED_TRACE(name);
      const std::string dest = str("dest");
      fs::remove_all(dest);
      const ojson t =
          runJob("TdrExtract",
                 ojson::array({{{"archive", archive}, {"dest", dest}, {"entries", {name}}}}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      EXPECT_EQ(t["result"], "解压完成: " + dest);
      std::vector<std::string> want;
      for (fs::path p = file; !p.empty(); p = p.parent_path()) want.push_back(p.string());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(allBelow(dest), want);
      EXPECT_EQ(readFile(fs::path(dest) / file), "old " + name);
    }
  }
  expectNothingOutside();
}

TEST_F(StoredNames, MembersThatLandOnOnePathFollowTheConflictRule) {
  // Stored apart, written to one path each pair: the rule for a file already there decides
  // between them as it would against a file of the folder's own.
  const std::string stripped = beside.relative_path().string() + "/x.conf";
  const std::vector<std::string> stored = {"./x",    "x",   "./docs/readme.txt", "docs/readme.txt",
                                           climbing, rooted};
  auto landsAt = [&](const std::string& name) {
    return name == "./x" || name == "x"   ? std::string("x")
           : name.ends_with("readme.txt") ? std::string("docs/readme.txt")
                                          : stripped;
  };
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format);
    const std::string archive = craft(format, "same-" + format, stored);
    // The listing's order is the order the archiver writes in.
    std::map<std::string, std::string> first, last;
    std::multiset<std::string> every;
    for (const auto& rec : records(archive)) {
      const std::string name = rec.value("Path", "");
      first.try_emplace(landsAt(name), "old " + name);
      last[landsAt(name)] = "old " + name;
      every.insert("old " + name);
    }
    for (const std::string rule : {"skip", "overwrite", "rename"}) {
      SCOPED_TRACE(rule);
      const std::string dest = str("dest-" + format + "-" + rule);
      const ojson t = runJob(
          "TdrExtract", ojson::array({{{"archive", archive}, {"dest", dest}, {"conflict", rule}}}));
      ASSERT_EQ(t["status"], "done") << toJsonText(t);
      std::map<std::string, std::string> got;
      std::multiset<std::string> texts;
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        got[e.path().lexically_relative(dest).string()] = readFile(e.path());
        texts.insert(readFile(e.path()));
      }
      if (rule == "skip") {
        EXPECT_EQ(got, first);
      } else if (rule == "overwrite") {
        EXPECT_EQ(got, last);
      } else {
        EXPECT_EQ(texts, every);  // each under a name of its own
      }
    }
  }
  expectNothingOutside();
}

}  // namespace
}  // namespace tdr
