// What an extraction leaves alone, with the real 7zz: nothing is written over the user's files
// before the password is known (none given, an empty one, a wrong one), the files of a partly
// encrypted archive that need no password are written and the others named, and a member whose
// place is the archive itself never replaces it, in every way of handling existing files.
#include <map>

#include "tests/engine/real_engine.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RealEngine;
using test::writeFile;

// Every file and folder below dir with its contents ("/" for a folder): what a job may not
// change.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    out[rel] = it->is_directory() ? std::string("/") : readFile(it->path());
  }
  return out;
}

class HeldBack : public RealEngine {
 protected:
  ojson extract(const std::string& archive, const std::string& dest, const std::string& pw,
                const std::string& conflict, ojson more = ojson::object()) {
    ojson req = {{"archive", archive}, {"dest", dest}, {"password", pw}};
    if (conflict == "old-overwrite")
      req["overwrite"] = true;  // the key of before the three answers
    else
      req["conflict"] = conflict;
    for (auto& [k, v] : more.items()) req[k] = v;
    return runJob("TdrExtract", ojson::array({req}));
  }
  void compressInto(const std::string& archive, const std::vector<std::string>& sources,
                    const std::string& format, const std::string& pw,
                    const std::string& encMethod = "") {
    ojson sourcesJson = ojson::array();
    for (const auto& s : sources) sourcesJson.push_back(str(s));
    ojson c = compress({{"archive", str(archive)},
                        {"sources", sourcesJson},
                        {"format", format},
                        {"password", pw},
                        {"enc_method", encMethod},
                        {"update", "add"}});
    ASSERT_EQ(c["status"], "done") << toJsonText(c);
  }
  const std::vector<std::string> conflicts = {"overwrite", "skip", "rename", "old-overwrite"};
};

// An encrypted archive over the user's files of the same names: without the password, with an
// empty one and with a wrong one, the folder is exactly as it was, in every conflict mode.
TEST_F(HeldBack, NoWriteBeforeThePasswordIsKnownRight) {
  writeFile(path("src/readme.md"), "the archive's readme");
  writeFile(path("src/docs/guide.txt"), std::string(3000, 'g'));
  struct Kind {
    const char* archive;
    const char* format;
    const char* method;
  };
  for (const Kind& k : {Kind{"pw.zip", "zip", ""}, Kind{"pw-crypto.zip", "zip", "ZipCrypto"},
                        Kind{"pw.7z", "7z", ""}}) {
    compressInto(k.archive, {"src/readme.md", "src/docs"}, k.format, "right", k.method);
    for (const std::string pw : {"", "wrong one"}) {
      for (const auto& conflict : conflicts) {
        SCOPED_TRACE(std::string(k.archive) + " pw='" + pw + "' " + conflict);
        const fs::path dest = path("user-" + conflict);
        fs::remove_all(dest);
        writeFile(dest / "readme.md", "PRECIOUS USER DATA");
        writeFile(dest / "docs/guide.txt", "my own guide");
        const auto before = treeOf(dest);
        ojson x = extract(str(k.archive), dest.string(), pw, conflict);
        EXPECT_EQ(x["status"], "failed") << toJsonText(x);
        const std::string error = x.value("error", "");
        if (pw.empty())
          EXPECT_EQ(error, "此归档已加密，需要输入密码");
        else
          EXPECT_TRUE(error.starts_with("密码错误")) << error;
        EXPECT_EQ(treeOf(dest), before);
      }
    }
    // The right password writes them.
    const fs::path dest = path(std::string("right-") + k.archive);
    writeFile(dest / "readme.md", "PRECIOUS USER DATA");
    ojson ok = extract(str(k.archive), dest.string(), "right", "overwrite");
    EXPECT_EQ(ok["status"], "done") << toJsonText(ok);
    EXPECT_EQ(readFile(dest / "readme.md"), "the archive's readme");
  }
}

// A zip (and a 7z) whose first files were added with a password and the later ones without:
// without a password the later ones are written, the encrypted ones are named and nothing of
// theirs is written; chosen entries are narrowed the same way.
TEST_F(HeldBack, PartlyEncryptedArchiveWritesWhatNeedsNoPassword) {
  writeFile(path("locked/secret.txt"), "secret data");
  writeFile(path("locked/inner/deep.txt"), "deep secret");
  writeFile(path("open/plain.txt"), "plain data");
  writeFile(path("open/inner/free.txt"), "free data");
  for (const char* format : {"zip", "7z"}) {
    SCOPED_TRACE(format);
    const std::string archive = std::string("mixed.") + format;
    compressInto(archive, {"locked/secret.txt", "locked/inner"}, format, "pw");
    compressInto(archive, {"open/plain.txt", "open/inner"}, format, "");
    ojson l = call("TdrListArchive", ojson::array({str(archive), ""}));
    ASSERT_EQ(l["code"], 0) << toJsonText(l);

    for (const auto& conflict : conflicts) {
      SCOPED_TRACE(conflict);
      const fs::path dest = path(std::string("out-") + format + "-" + conflict);
      writeFile(dest / "secret.txt", "PRECIOUS USER DATA");
      ojson x = extract(str(archive), dest.string(), "", conflict);
      EXPECT_EQ(x["status"], "failed") << toJsonText(x);
      // The names in the archive's order.
      const std::string error = x.value("error", "");
      EXPECT_TRUE(error == "已解压 2 个文件；2 个加密文件需要密码: secret.txt、inner/deep.txt" ||
                  error == "已解压 2 个文件；2 个加密文件需要密码: inner/deep.txt、secret.txt")
          << toJsonText(x);
      EXPECT_EQ(readFile(dest / "plain.txt"), "plain data");
      EXPECT_EQ(readFile(dest / "inner/free.txt"), "free data");
      EXPECT_EQ(readFile(dest / "secret.txt"), "PRECIOUS USER DATA");
      EXPECT_FALSE(fs::exists(dest / "inner/deep.txt"));
      EXPECT_EQ(treeOf(dest).size(), 4u) << "secret.txt, plain.txt, inner, inner/free.txt";
    }
    // Chosen: a folder holding one of each.
    const fs::path chosen = path(std::string("chosen-") + format);
    ojson c = extract(str(archive), chosen.string(), "", "overwrite", {{"entries", {"inner"}}});
    EXPECT_EQ(c["status"], "failed") << toJsonText(c);
    EXPECT_EQ(c.value("error", ""), "已解压 1 个文件；1 个加密文件需要密码: inner/deep.txt");
    EXPECT_EQ(treeOf(chosen), (std::map<std::string, std::string>{
                                  {"inner", "/"}, {"inner/free.txt", "free data"}}));
    // Chosen only what needs the password: refused, nothing made.
    const fs::path none = path(std::string("none-") + format);
    ojson n = extract(str(archive), none.string(), "", "overwrite",
                      {{"entries", {"secret.txt", "inner/deep.txt"}}});
    EXPECT_EQ(n["status"], "failed") << toJsonText(n);
    EXPECT_EQ(n.value("error", ""), "此归档已加密，需要输入密码");
    EXPECT_FALSE(fs::exists(none / "secret.txt"));
    EXPECT_FALSE(fs::exists(none / "inner"));
    // With the password everything is written.
    const fs::path all = path(std::string("all-") + format);
    ojson ok = extract(str(archive), all.string(), "pw", "overwrite");
    EXPECT_EQ(ok["status"], "done") << toJsonText(ok);
    EXPECT_EQ(readFile(all / "secret.txt"), "secret data");
    EXPECT_EQ(readFile(all / "inner/deep.txt"), "deep secret");
    EXPECT_EQ(readFile(all / "plain.txt"), "plain data");
  }
}

// pack.zip holding a member pack.zip (and sub/pack.zip, extracted from the folder sub),
// extracted into its own folder: the archive stays as it was in every conflict mode, the
// member is skipped with a line saying so, and the other members are written.
TEST_F(HeldBack, TheArchiveNeverReplacesItself) {
  writeFile(path("src/pack.zip"), "21 bytes of a member");
  writeFile(path("src/other.txt"), "other");
  writeFile(path("src/sub/pack.zip"), "the inner one");
  writeFile(path("src/sub/more.txt"), "more");
  for (const auto& conflict : conflicts) {
    SCOPED_TRACE(conflict);
    const fs::path home = path("home-" + conflict);
    const fs::path archive = home / "pack.zip";
    fs::create_directories(home);
    ojson c = compress({{"archive", archive.string()},
                        {"sources", {str("src/pack.zip"), str("src/other.txt"), str("src/sub")}},
                        {"format", "zip"}});
    ASSERT_EQ(c["status"], "done") << toJsonText(c);
    const std::string bytes = readFile(archive);

    ojson whole = extract(archive.string(), home.string(), "", conflict);
    EXPECT_EQ(whole["status"], "done") << toJsonText(whole);
    EXPECT_NE(whole.value("result", "").find("覆盖正在读取的归档本身: pack.zip"), std::string::npos)
        << toJsonText(whole);
    EXPECT_EQ(readFile(archive), bytes);
    EXPECT_EQ(readFile(home / "other.txt"), "other");
    EXPECT_EQ(readFile(home / "sub/pack.zip"), "the inner one");

    // From the folder sub: its pack.zip lands where the archive is.
    fs::remove_all(home / "sub");
    ojson below = extract(archive.string(), home.string(), "", conflict,
                          {{"entries", {"sub"}}, {"base", "sub"}});
    if (conflict == "rename") {
      // Refused for its own reason below a base folder.
      EXPECT_EQ(below["status"], "failed") << toJsonText(below);
    } else {
      EXPECT_EQ(below["status"], "done") << toJsonText(below);
      EXPECT_NE(below.value("result", "").find("覆盖正在读取的归档本身: sub/pack.zip"),
                std::string::npos)
          << toJsonText(below);
      EXPECT_EQ(readFile(home / "more.txt"), "more");
    }
    EXPECT_EQ(readFile(archive), bytes);

    // Through a link to its folder the archive is the same file, whatever the path's text.
    std::error_code ec;
    fs::create_directory_symlink(home, path("link-" + conflict), ec);
    ASSERT_FALSE(ec) << ec.message();
    ojson linked = extract(archive.string(), str("link-" + conflict), "", conflict,
                           {{"entries", {"pack.zip"}}});
    EXPECT_EQ(linked["status"], "failed") << toJsonText(linked);
    EXPECT_NE(linked.value("error", "").find("覆盖正在读取的归档本身: pack.zip"), std::string::npos)
        << toJsonText(linked);
    EXPECT_EQ(readFile(archive), bytes);
  }
}

// A volume of a set is a file the job reads, too: a member named like the second volume.
TEST_F(HeldBack, NoVolumeOfTheSetIsReplaced) {
  test::writeRandomFile(path("src/filler.bin"), 300000, 7);
  writeFile(path("src/set.7z.002"), "a member named like a volume");
  const fs::path home = path("vol");
  fs::create_directories(home);
  ojson c = compress({{"archive", (home / "set.7z").string()},
                      {"sources", {str("src/filler.bin"), str("src/set.7z.002")}},
                      {"format", "7z"},
                      {"level", 0},
                      {"volumes", "100k"}});
  ASSERT_EQ(c["status"], "done") << toJsonText(c);
  ASSERT_TRUE(fs::exists(home / "set.7z.003"));
  const std::string second = readFile(home / "set.7z.002");
  ojson x = extract((home / "set.7z.001").string(), home.string(), "", "overwrite");
  EXPECT_EQ(x["status"], "done") << toJsonText(x);
  EXPECT_NE(x.value("result", "").find("set.7z.002"), std::string::npos) << toJsonText(x);
  EXPECT_EQ(readFile(home / "set.7z.002"), second);
  EXPECT_EQ(fs::file_size(home / "filler.bin"), 300000u);
}

}  // namespace
}  // namespace tdr
