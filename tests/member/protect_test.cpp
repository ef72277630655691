// The protection layer that keeps the saved session unreadable without the user's key.
#include "member/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "member/protect_posix.h"
#include "tests/support/temp_dir.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Exercises key creation, protecting and unprotecting in throwaway folders, checking both the
// results and what is left on disk. Protecting makes a missing folder and key; unprotecting must
// not, and it fails on a changed blob, another key or no key. File modes come from modeOf, which
// looks at a link itself and not its target and gives 0 when lstat fails. The last test changes
// HOME and XDG_DATA_HOME for the whole process.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(Protect, RoundTripsWithAPrivateKeyMadeOnFirstUse) {
  TempDir home;
  // The parent "data" doesn't exist either, so both levels have to be made.
  const fs::path keyDir = home / "data" / "tandro-zip";
  const std::string plain = R"({"token":"abc","expiry":0,"issuedAt":1})";
  auto blob = protectWithKeyIn(keyDir, plain);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("abc"), std::string::npos);
  EXPECT_EQ(modeOf(keyDir), 0700u);
  EXPECT_EQ(modeOf(keyDir / kKeyFileName), 0600u);
  EXPECT_EQ(fs::file_size(keyDir / kKeyFileName), 32u);
  EXPECT_EQ(unprotectWithKeyIn(keyDir, *blob).value_or("?"), plain);
  // A fresh nonce each time.
  EXPECT_NE(protectWithKeyIn(keyDir, plain).value_or(""), *blob);
  // An empty blob counts as empty text and not as damage, which is why the truncation loop in the
  // next test starts at length 1.
  EXPECT_EQ(unprotectWithKeyIn(keyDir, "").value_or("?"), "");
}

TEST(Protect, AnyDamageOrAnotherKeyFailsCleanly) {
  TempDir a, b;
  const std::string plain = "session text";
  const std::string blob = protectWithKeyIn(a.path(), plain).value();
  // Gives the second folder a key of its own, so the failure below comes from a wrong key and not
  // a missing one.
  ASSERT_TRUE(loadOrCreateKey(b.path()));

  EXPECT_FALSE(unprotectWithKeyIn(b.path(), blob)) << "another key";
  for (size_t i = 0; i < blob.size(); ++i) {  // version byte, nonce, ciphertext and tag
    std::string bad = blob;
    bad[i] ^= 0x01;
    EXPECT_FALSE(unprotectWithKeyIn(a.path(), bad)) << "byte " << i;
  }
  for (size_t len = 1; len < blob.size(); ++len) {
    EXPECT_FALSE(unprotectWithKeyIn(a.path(), blob.substr(0, len))) << "cut to " << len;
  }
  EXPECT_FALSE(unprotectWithKeyIn(a.path(), blob + "x"));
}

TEST(Protect, UnprotectingNeverCreatesAKey) {
  TempDir home;
  const fs::path keyDir = home / "tandro-zip";
  // The blob is valid under its own key, so only the missing key can make this fail.
  std::string blob = protectWithKeyIn(home / "other", "x").value();
  EXPECT_FALSE(unprotectWithKeyIn(keyDir, blob));
  EXPECT_FALSE(fs::exists(keyDir));
}

TEST(Protect, LinksInPlaceOfTheKeyOrItsFolderAreRefused) {
  TempDir home;
  const fs::path real = home / "real";
  // The links below lead to a good key, so a refusal can only be due to the link.
  ASSERT_TRUE(loadOrCreateKey(real));
  fs::create_directory_symlink(real, home / "linked-dir");
  EXPECT_FALSE(loadOrCreateKey(home / "linked-dir"));

  const fs::path keyDir = home / "k";
  fs::create_directory(keyDir);
  fs::create_symlink(real / kKeyFileName, keyDir / kKeyFileName);
  EXPECT_FALSE(loadOrCreateKey(keyDir));
}

TEST(Protect, ADamagedKeyFileIsAFailureNotANewKey) {
  TempDir home;
  ASSERT_TRUE(loadOrCreateKey(home.path()));
  std::ofstream(home / kKeyFileName, std::ios::trunc) << "short";
  EXPECT_FALSE(loadOrCreateKey(home.path()));
  // Still the 5 bytes of "short": the file wasn't replaced. A new key would make everything
  // protected with the old one unreadable.
  EXPECT_EQ(fs::file_size(home / kKeyFileName), 5u);
}

TEST(Protect, LooseFolderPermissionsAreNarrowed) {
  TempDir home;
  ASSERT_EQ(::chmod(home.str().c_str(), 0755), 0);
  ASSERT_TRUE(loadOrCreateKey(home.path()));
  EXPECT_EQ(modeOf(home.path()), 0700u);
}

TEST(Protect, DefaultKeyFolderFollowsTheDataHome) {
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(defaultKeyDir().value_or(""), fs::path("/data/xdg/tandro-zip"));
  ::setenv("XDG_DATA_HOME", "relative/not/used", 1);
  // A relative XDG_DATA_HOME is ignored, giving the same folder as when it is unset.
  EXPECT_EQ(defaultKeyDir().value_or(""), fs::path("/home/someone/.local/share/tandro-zip"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(defaultKeyDir().value_or(""), fs::path("/home/someone/.local/share/tandro-zip"));
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace tdr
