/*
 * Checks how an untrusted relative name becomes a path below a folder. The first test runs
 * confinedParts over a table of names, some read alike on every platform and some only on Windows
 * or only elsewhere, and needs no disk. The second builds real folders in a temporary directory
 * and asks confinedPath and liesWithin about them, then adds a symbolic link inside the root,
 * which the checks after it depend on.
 */
#include "base/confined_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

constexpr bool kWindows = fs::path::preferred_separator == '\\';

struct PartsCase {
  std::string name;
  std::vector<std::string> parts;  // empty: refused
};

TEST(ConfinedParts, KeepsNamesToTheByteAndRefusesWhatClimbsOrIsRooted) {
  // The name with a zero byte is built with its length, 3; from the bare literal it would end at
  // "a" and be accepted.
  std::vector<PartsCase> cases = {
      {"a.txt", {"a.txt"}},
      {"./docs/readme.txt", {"docs", "readme.txt"}},
      {"a//b", {"a", "b"}},
      {"b/./c", {"b", "c"}},
      {"dir/", {"dir"}},
      {"名称/文件.txt", {"名称", "文件.txt"}},
      {"..", {}},
      {".", {}},
      {"./", {}},
      {"", {}},
      {"/", {}},
      {"/etc/x.conf", {}},
      {"../../../../x.conf", {}},
      {"a/../../b", {}},
      {"a/../b", {}},
      {"C:\\x", {}},
      {"c:x", {}},
      {"\\\\?\\x", {}},
      {"\\x", {}},
      {std::string("a\0b", 3), {}},
      {std::string(255, 'n'), {std::string(255, 'n')}},
  };
  // Names whose bytes stay a name here and mean something else to Windows.
  const std::vector<PartsCase> posixOnly = {
      {"report.txt ", {"report.txt "}},
      {"tab\t", {"tab\t"}},
      {"cr\r", {"cr\r"}},
      {"line\nbreak", {"line\nbreak"}},
      {"a\\b", {"a\\b"}},
      {"~/.config/x.conf", {"~", ".config", "x.conf"}},
  };
  // A device name is refused in a subfolder and with an extension too ("sub/nul.txt"), while
  // "console" merely begins like one and passes.
  const std::vector<PartsCase> windowsOnly = {
      {"a\\b", {"a", "b"}}, {"a\\..\\..\\b", {}}, {"report.txt ", {}},
      {"x.txt:stream", {}}, {"CON", {}},          {"sub/nul.txt", {}},
      {"com1", {}},         {"trail.", {}},       {"console", {"console"}},
  };
  for (const auto& c : kWindows ? windowsOnly : posixOnly) cases.push_back(c);
  for (const auto& c : cases) {
    SCOPED_TRACE("name: [" + c.name + "]");
    auto parts = confinedParts(c.name);
    // An empty list stands for refusal, so no case can expect success with zero parts.
    if (c.parts.empty()) {
      ASSERT_FALSE(parts.has_value());
      EXPECT_FALSE(parts.error().empty());
    } else {
      ASSERT_TRUE(parts.has_value()) << parts.error();
      EXPECT_EQ(*parts, c.parts);
    }
  }
}

TEST(ConfinedPath, StaysBelowItsFolderAndNeverPassesThroughALink) {
  test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "real");
  fs::create_directories(outside);

  // Only "real" exists at this point: "new" and the file needn't be there for the path to be
  // given.
  auto inside = confinedPath(root, "./real//new/file.txt");
  ASSERT_TRUE(inside.has_value()) << inside.error();
  EXPECT_EQ(*inside, root / "real" / "new" / "file.txt");
  EXPECT_TRUE(liesWithin(*inside, root));
  EXPECT_FALSE(liesWithin(outside / "x", root));
  // "rootx" begins with the text "root", so a plain string prefix check would wrongly pass it.
  EXPECT_FALSE(liesWithin(tmp.path() / "rootx", root));
  EXPECT_TRUE(liesWithin(root, root));
  EXPECT_FALSE(confinedPath(root, "../outside/x").has_value());
  EXPECT_FALSE(confinedPath(root, utf8Of(outside / "x")).has_value());

  std::error_code ec;
  fs::create_directory_symlink(outside, root / "link", ec);
  // Skipping returns from the test, so checks that need no link must stay above this.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto through = confinedPath(root, "link/x.conf");
  ASSERT_FALSE(through.has_value());
  // The text must mention the link, so that a refusal for another reason doesn't pass.
  EXPECT_NE(through.error().find("链接"), std::string::npos) << through.error();
  // The link itself as the last part is refused too: writing there would replace what it
  // points to.
  EXPECT_FALSE(confinedPath(root, "link").has_value());
  EXPECT_TRUE(confinedPath(root, "link/x.conf", Links::allowed).has_value());
  // The root may itself be reached through a link.
  auto viaLinkedRoot = confinedPath(root / "link", "x.conf");
  EXPECT_TRUE(viaLinkedRoot.has_value());
}

}  // namespace
}  // namespace tdr
