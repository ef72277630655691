#pragma once
// Zip, tar and 7z archives whose members have names that aren't plain paths ("./x", "a//b",
// "../../x", "/etc/x"), made for tests with the real 7zz, and a folder beside the test's that the
// climbing and rooted names point into, which must stay empty.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/engine/real/crafted_archive.h"
#include "tests/engine/real_engine.h"
#include "tests/support/env_guard.h"

namespace tdr::test {

namespace fs = std::filesystem;

inline const std::vector<std::string> kFormats = {"zip", "tar", "7z"};

// Everything in a folder and below it, as paths relative to it.
inline std::vector<std::string> allBelow(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class StoredNames : public test::RealEngine {
 protected:
  void SetUp() override {
    RealEngine::SetUp();
    writeFile(path("bin/xdg-open"), "#!/bin/sh\nexit 0\n");
    ::chmod(str("bin/xdg-open").c_str(), 0755);
    ::setenv("PATH", (str("bin") + ":/usr/bin:/bin").c_str(), 1);
    fs::create_directories(path("runtime"));
    ::setenv("XDG_RUNTIME_DIR", str("runtime").c_str(), 1);
    fs::create_directories(path("home"));
    ::setenv("HOME", str("home").c_str(), 1);
    // A folder beside the test's: names that climb or are rooted point into it.
    beside = tmp.path().string() + "-beside";
    fs::create_directories(beside);
    std::string up;
    for (int i = 0; i < 24; ++i) up += "../";
    climbing = up + beside.relative_path().string() + "/x.conf";
    rooted = beside.string() + "/x.conf";
    // Another user's file, where this process may give files away; else this user's own.
    const bool root = ::geteuid() == 0 && ::getpwuid(1000) && ::getgrgid(1000);
    owner.uid = root ? 1000 : ::geteuid();
    owner.gid = root ? 1000 : ::getegid();
    owner.user = ::getpwuid(owner.uid) ? ::getpwuid(owner.uid)->pw_name : "";
    owner.group = ::getgrgid(owner.gid) ? ::getgrgid(owner.gid)->gr_name : "";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(beside, ec);
  }

  std::string zz() const { return test::realEngineDir() + "/7zz"; }

  // <dir>/x.<format> holding members, each "old <name>" with mode 0664; a tar's owned by owner.
  std::string craft(const std::string& format, const std::string& dir,
                    const std::vector<std::string>& names) {
    std::vector<CraftedMember> members;
    for (const auto& n : names) members.push_back({n, "old " + n, 0664});
    const fs::path archive = path(dir + "/x." + format);
    if (format == "zip") {
      test::writeCraftedZip(archive, members);
    } else if (format == "tar" || format == "tar.gz") {
      test::writeCraftedTar(path(dir + "/x.tar"), members, owner);
      if (format == "tar.gz") {
        EXPECT_EQ(std::system((shq(zz()) + " a -tgzip -bso0 " + shq(archive.string()) + " " +
                               shq(str(dir + "/x.tar")))
                                  .c_str()),
                  0);
        fs::remove(path(dir + "/x.tar"));
      }
    } else {
      // 7-Zip stores a file under its plain name; a rename then gives it any name at all.
      std::string add = shq(zz()) + " a -bso0 " + shq(archive.string());
      std::string rename = shq(zz()) + " rn -bso0 " + shq(archive.string()) + " --";
      for (size_t i = 0; i < members.size(); ++i) {
        const fs::path f = path(dir + "-src/f" + std::to_string(i));
        writeFile(f, members[i].data);
        ::chmod(f.c_str(), 0664);
        add += " " + shq(f.string());
        rename += " f" + std::to_string(i) + " " + shq(members[i].name);
      }
      EXPECT_EQ(std::system(add.c_str()), 0) << add;
      EXPECT_EQ(std::system(rename.c_str()), 0) << rename;
      fs::remove_all(path(dir + "-src"));
    }
    records(archive.string());  // read once, as the page does before any change
    return archive.string();
  }

  // The archive's members by their stored names, in the listing's order (duplicates kept).
  std::vector<ojson> records(const std::string& archive) {
    const ojson l = call("TdrListArchive", ojson::array({archive, ""}));
    EXPECT_EQ(l["code"], 0) << toJsonText(l);
    std::vector<ojson> out;
    for (const auto& e : l["entries"])
      if (!e.contains("Type")) out.push_back(e);
    return out;
  }
  std::vector<std::string> names(const std::string& archive) {
    std::vector<std::string> out;
    for (const auto& r : records(archive)) out.push_back(r.value("Path", ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every file of the archive as 7zz extracts it (names normalised): path → contents.
  std::map<std::string, std::string> extracted(const std::string& archive) {
    const fs::path out = path("out");
    fs::remove_all(out);
    const std::string cmd =
        shq(zz()) + " x -y -o" + shq(out.string()) + " " + shq(archive) + " >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) got[e.path().lexically_relative(out).string()] = readFile(e.path());
    return got;
  }

  // Outside the test's folder nothing was made, nor in its home.
  void expectNothingOutside() {
    EXPECT_TRUE(allBelow(beside).empty()) << allBelow(beside).front();
    EXPECT_TRUE(allBelow(path("home")).empty()) << allBelow(path("home")).front();
  }

  fs::path beside;
  std::string climbing, rooted;
  CraftedOwner owner;
  test::EnvGuard pathVar{"PATH"};
  test::EnvGuard runtime{"XDG_RUNTIME_DIR"};
  test::EnvGuard home{"HOME"};
};

}  // namespace tdr::test
