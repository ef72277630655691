// The file chooser's folder listing: kinds, links, hidden and odd names, and the failures in
// words.
#include "app/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream can't. The stream is a temporary, so the
// file is closed and its size is final when the statement ends.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The entries of an answer by name.
std::map<std::string, ojson> byName(const ojson& answer) {
  std::map<std::string, ojson> out;
  // A name that came twice would overwrite its earlier entry, so the size checks on this map count
  // distinct names.
  for (const auto& e : answer["entries"]) out[e["name"].get<std::string>()] = e;
  return out;
}

// HOME points into the temporary folder for the length of each test, so the listings of "" and "~"
// have a known answer and never touch the real home.
class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once: the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* h = std::getenv("HOME")) savedHome = h;
    home = dir.path() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", savedHome.c_str(), 1); }
  test::TempDir dir;
  fs::path home;
  std::string savedHome;
};

TEST_F(FolderListingTest, KindsSizesTimesAndHidden) {
  const fs::path f = dir.path() / "f";
  put(f / "a.txt", "12345");
  put(f / ".secret", "x");
  fs::create_directories(f / "sub");
  fs::create_directories(f / ".cache");
  ::mkfifo((f / "pipe").c_str(), 0600);
  // Set after the write, which would otherwise stamp the file with the present time. Two days back
  // can't be mistaken for "now".
  fs::last_write_time(f / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(48));

  const ojson r = listFolder(utf8Of(f), "");
  ASSERT_EQ(r["code"], 0) << r.dump();
  EXPECT_EQ(r["path"], utf8Of(f));
  EXPECT_EQ(r["parent"], utf8Of(dir.path()));
  EXPECT_EQ(r["truncated"], false);
  auto e = byName(r);
  // The five are a.txt, .secret, sub, .cache and pipe. Checked before the lookups, because [] on a
  // map adds a null entry for a name that isn't there.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e["a.txt"]["kind"], "file");
  EXPECT_EQ(e["a.txt"]["size"], 5);
  EXPECT_EQ(e["a.txt"]["path"], utf8Of(f / "a.txt"));
  EXPECT_EQ(e["a.txt"]["hidden"], false);
  // The listing gives whole seconds since 1970. 48 hours is 172800 s and the limits are 169200 and
  // 176400, so a slow run passes while a time in milliseconds falls far outside.
  const int64_t age = std::time(nullptr) - e["a.txt"]["time"].get<int64_t>();
  EXPECT_GT(age, 47 * 3600);
  EXPECT_LT(age, 49 * 3600);
  EXPECT_EQ(e["sub"]["kind"], "folder");
  EXPECT_EQ(e["sub"]["size"], 0);
  EXPECT_EQ(e[".secret"]["hidden"], true);
  EXPECT_EQ(e[".cache"]["hidden"], true);
  EXPECT_EQ(e[".cache"]["kind"], "folder");
  EXPECT_EQ(e["pipe"]["kind"], "other");
  // Sorted by name, so the answer is the same each time.
  std::vector<std::string> names;
  for (const auto& x : r["entries"]) names.push_back(x["name"]);
  // The order is that of std::string, byte by byte: ".cache" comes before "a.txt" because "." is
  // the smaller byte.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(FolderListingTest, LinksAreToldAsLinksAndNotFollowed) {
  const fs::path f = dir.path() / "f";
  const fs::path outside = dir.path() / "outside";
  // 4096 bytes, so that a size taken through the link would show up as something other than 0.
  put(outside / "big.bin", std::string(4096, 'x'));
  put(outside / "inner" / "deep.txt", "d");
  fs::create_directories(f);
  fs::create_directory_symlink(outside, f / "to-folder");
  fs::create_symlink(outside / "big.bin", f / "to-file");
  fs::create_symlink(dir.path() / "nowhere", f / "broken");
  // A relative target is resolved from the link's own folder, so this link points at itself.
  // Resolving it fails in another way than for a target that doesn't exist, hence "other" below
  // and not "missing".
  fs::create_symlink("to-loop", f / "to-loop");
  // The target is years newer than the link would say: the link's own time is shown.
  fs::last_write_time(outside / "big.bin",
                      fs::file_time_type::clock::now() + std::chrono::hours(24 * 400));

  const ojson r = listFolder(utf8Of(f), "");
  ASSERT_EQ(r["code"], 0) << r.dump();
  auto e = byName(r);
  // Just the four links. Had to-folder been walked into, big.bin and inner would be counted as
  // well.
  ASSERT_EQ(e.size(), 4u) << "nothing of the targets is listed: " << r.dump();
  const std::map<std::string, std::string> targets = {
      {"to-folder", "folder"}, {"to-file", "file"}, {"broken", "missing"}, {"to-loop", "other"}};
  for (const auto& [name, target] : targets) {
    SCOPED_TRACE(name);
    EXPECT_EQ(e[name]["kind"], "link");
    EXPECT_EQ(e[name]["target"], target);
    EXPECT_EQ(e[name]["size"], 0) << "a link's size is not its target's";
    ASSERT_TRUE(e[name]["time"].is_number());
    // The links were made just now, while big.bin is dated 400 days ahead. A time read through
    // to-file would pass this limit of one hour.
    EXPECT_LT(e[name]["time"].get<int64_t>(), std::time(nullptr) + 3600);
  }
  // Entering a link to a folder is asked for on purpose: it lists the link's folder, one level.
  const ojson in = listFolder(utf8Of(f / "to-folder"), "");
  ASSERT_EQ(in["code"], 0) << in.dump();
  // The path stays as it was asked for, with the link's name in it, and isn't resolved to
  // "outside".
  EXPECT_EQ(in["path"], utf8Of(f / "to-folder"));
  // big.bin and inner; deep.txt lies one level further down and isn't listed.
  EXPECT_EQ(byName(in).size(), 2u);
}

TEST_F(FolderListingTest, OddNames) {
  const fs::path f = dir.path() / "f";
  // POSIX bars only "/" and the zero byte from a name. So a backslash must not split one, two
  // spaces must not be trimmed away, and the final dot must stay.
  const std::vector<std::string> names = {"with space", "中文名.7z", "-dash", "back\\slash",
                                          "new\nline",  "tab\tname", "  ",    "a.b.c."};
  for (const auto& n : names) put(f / pathFromUtf8(n), "x");
  // Bytes that aren't UTF-8: listed, the answer stays JSON-writable.
  put(f / "\xff\xfe-latin", "x");
  const ojson r = listFolder(utf8Of(f), "");
  ASSERT_EQ(r["code"], 0) << r.dump();
  auto e = byName(r);
  // Eight names and the one that isn't UTF-8 make nine: it is neither dropped nor merged with
  // another.
  EXPECT_EQ(e.size(), names.size() + 1);
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(e.count(n));
    EXPECT_EQ(e[n]["kind"], "file");
    EXPECT_EQ(e[n]["path"], utf8Of(f / pathFromUtf8(n)));
  }
  EXPECT_FALSE(toJsonText(r).empty());
}

TEST_F(FolderListingTest, FailuresInWords) {
  put(dir.path() / "file.txt", "x");
  const std::string missing = utf8Of(dir.path() / "gone");
  const std::string file = utf8Of(dir.path() / "file.txt");
  struct Case {
    std::string folder, name, msg;
  };
  // The first two cases name the same missing path, once whole and once as folder and name. Both
  // messages must show the joined path.
  const std::vector<Case> cases = {
      {missing, "", "不存在：" + missing},
      {utf8Of(dir.path()), "gone", "不存在：" + missing},
      {file, "", "不是文件夹：" + file},
      {"relative/x", "", "请输入完整路径：relative/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.name);
    const ojson r = listFolder(c.folder, c.name);
    EXPECT_EQ(r["code"], -1);
    EXPECT_EQ(r["msg"], c.msg);
  }
  // The refusal also says that the path is a file and gives its parent, enough for a caller to
  // show the folder that holds it.
  const ojson asFile = listFolder(file, "");
  EXPECT_EQ(asFile["file"], true);
  EXPECT_EQ(asFile["parent"], utf8Of(dir.path()));
}

TEST_F(FolderListingTest, NamesJoinedUnderTheConfiningRules) {
  put(dir.path() / "a" / "b" / "c.txt", "x");
  const std::string a = utf8Of(dir.path() / "a");
  const ojson below = listFolder(a, "b");
  ASSERT_EQ(below["code"], 0) << below.dump();
  EXPECT_EQ(below["path"], utf8Of(dir.path() / "a" / "b"));
  // "../a" would lead back to the folder itself, so it is refused for its form and not for where
  // it ends. "b/../../x" climbs out after going down, and "/etc" would replace the folder when
  // joined. The last name needs its length of 4, or the string would stop at the zero byte.
  for (const std::string& name : {std::string("../a"), std::string("b/../../x"),
                                  std::string("/etc"), std::string("b/\0x", 4)}) {
    SCOPED_TRACE(name);
    const ojson r = listFolder(a, name);
    EXPECT_EQ(r["code"], -1) << r.dump();
    EXPECT_FALSE(r.contains("entries"));
    EXPECT_FALSE(r["msg"].get<std::string>().empty());
  }
}

TEST_F(FolderListingTest, HomeBreadcrumbsAndRoot) {
  put(home / "docs" / "x.txt", "x");
  for (const char* folder : {"", "~"}) {
    const ojson r = listFolder(folder, "");
    ASSERT_EQ(r["code"], 0) << r.dump();
    EXPECT_EQ(r["path"], utf8Of(home));
    EXPECT_EQ(r["home"], utf8Of(home));
  }
  const ojson docs = listFolder("~/docs", "");
  ASSERT_EQ(docs["code"], 0) << docs.dump();
  EXPECT_EQ(docs["path"], utf8Of(home / "docs"));
  // Each crumb is a folder on the way, from the root; a trailing separator or "." changes
  // nothing.
  const ojson again = listFolder(utf8Of(home) + "/./docs/", "");
  EXPECT_EQ(again["path"], docs["path"]);
  const ojson& parts = docs["parts"];
  // At least the root, home and docs; this also guards the index size() - 2 below.
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0]["path"], "/");
  EXPECT_EQ(parts.back()["name"], "docs");
  EXPECT_EQ(parts.back()["path"], utf8Of(home / "docs"));
  EXPECT_EQ(parts[parts.size() - 2]["path"], utf8Of(home));
  const ojson root = listFolder("/", "");
  ASSERT_EQ(root["code"], 0) << root.dump();
  EXPECT_EQ(root["path"], "/");
  // std::filesystem calls "/" its own parent. The answer is empty instead, so going up comes to an
  // end.
  EXPECT_EQ(root["parent"], "");
  EXPECT_EQ(root["parts"].size(), 1u);
  EXPECT_EQ(root["roots"], ojson::array({"/"}));
}

// A folder this user may not read: said in words. Root reads everything, so as root the listing
// runs in a child that has become an ordinary user.
TEST_F(FolderListingTest, NoPermission) {
  const fs::path locked = dir.path() / "locked";
  put(locked / "inside.txt", "x");
  fs::permissions(locked, fs::perms::none);
  // The child below may run as another user, who must be able to pass through this folder.
  // Otherwise the refusal would come from here and not from "locked".
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // After the fork the two processes no longer share memory, so the child's message comes back
  // through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit on each path, so it never runs the destructors or the rest of the
  // test program that it inherited from the parent.
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, because a process that has given up user 0 may no longer change it.
    // Exit code 2 fails the status check below, so a listing made as root is never compared.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string msg = listFolder(utf8Of(locked), "")["msg"].get<std::string>();
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // read returns 0 once every write end is closed, which is why the parent closed its own copy
  // before this loop.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Opened again before the checks: a failed ASSERT returns at once, and the folder's content
  // could not be removed while it is locked.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "没有权限：" + utf8Of(locked));
}

}  // namespace
}  // namespace tdr
