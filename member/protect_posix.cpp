/*
 * Seals data with XChaCha20-Poly1305 under a random key kept in a file in the user's data folder.
 * dpapiProtect and dpapiUnprotect find that folder with defaultKeyDir and pass it to
 * protectWithKeyIn and unprotectWithKeyIn, which fetch the key through keyOf, use it and wipe it.
 * Sealing creates a missing key; unsealing doesn't, since a new key couldn't open old data. The
 * key file is reached through the descriptor of the folder that was checked, so both steps concern
 * the same folder. Without the key file, what was sealed under it can't be read back.
 */
#include "member/protect_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fd_posix.h"
#include "base/sys_error.h"
#include "member/protect.h"

namespace tdr {
namespace {

namespace fs = std::filesystem;

// First byte of the sealed data and also its associated data. After a change, data sealed earlier
// is refused as an unknown format.
constexpr unsigned char kFormatVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// sodium_init gives 1 when the library was already initialised, so only a negative result is a
// failure. The static also remembers a failure for the rest of the process.
std::expected<void, std::string> sodiumReady() {
  // sodium_init may be called from several threads; the static makes it run once.
  static const int rc = sodium_init();
  if (rc < 0) return std::unexpected("libsodium could not be initialised");
  return {};
}

// Creates the missing parents of dir with mode 0700: they are the user's private data folders.
std::expected<void, std::string> makePrivateDirs(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    // The root needs no creating, and a trailing slash in the path yields an empty last part.
    if (part == "/" || part.empty()) continue;
    // EEXIST is the usual answer for the upper folders, which keep their mode. It doesn't tell a
    // folder from a file; O_DIRECTORY in openKeyDir does for the last part.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(sysError("mkdir " + cur.string(), errno));
    }
  }
  return {};
}

// Opens the key folder without following a link in its place, making sure it belongs to this
// user and nobody else can look inside.
std::expected<int, std::string> openKeyDir(const fs::path& keyDir, bool create) {
  if (create) {
    if (auto made = makePrivateDirs(keyDir); !made) return std::unexpected(made.error());
  }
  // O_NOFOLLOW covers the last part of the path only. The checks below use the descriptor, so they
  // hold for the opened folder even if its name is later given to another.
  Fd dfd(::open(keyDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.get() < 0) return std::unexpected(sysError("open " + keyDir.string(), errno));
  struct stat st {};
  if (::fstat(dfd.get(), &st) != 0)
    return std::unexpected(sysError("stat " + keyDir.string(), errno));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(keyDir.string() + ": folder belongs to another user");
  }
  // 077 selects the group and other bits: a folder with mode 0755 leaves 055 and is narrowed to
  // 0700, while one with 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(dfd.get(), 0700) != 0) {
    return std::unexpected(sysError("chmod " + keyDir.string(), errno));
  }
  // The descriptor passes to the caller, who must close it; keyOf wraps it in an Fd again.
  return dfd.release();
}

// Reads the key file; nullopt when it doesn't exist.
std::expected<std::optional<std::string>, std::string> readKey(int dfd, const fs::path& keyDir) {
  const std::string shown = (keyDir / kKeyFileName).string();
  Fd fd(::openat(dfd, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file gives nullopt, which keyOf may answer by creating a key. Other errors
    // stay failures.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(sysError("open " + shown, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sysError("stat " + shown, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(shown + ": not a key file of this user");
  }
  // A key file of the wrong size is reported and not replaced, so the user's file stays as it was
  // found.
  if (static_cast<size_t>(st.st_size) != kKeyBytes) {
    return std::unexpected(shown + ": damaged key file");
  }
  std::string key(kKeyBytes, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for. Zero bytes here means the file shrank after its
  // size was checked.
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd.get(), key.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sysError("read " + shown, errno));
    if (n == 0) return std::unexpected(shown + ": damaged key file");
    got += static_cast<size_t>(n);
  }
  return std::optional<std::string>{std::move(key)};
}

// Writes a fresh key under a private temporary name, then links it to the key file's name. The
// link fails when the name exists, so of two processes creating a key at once exactly one
// publishes its key, and a reader never sees a half-written key file.
std::expected<bool, std::string> publishNewKey(int dfd, const fs::path& keyDir) {
  const std::string shown = (keyDir / kKeyFileName).string();
  std::string key(kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  unsigned char salt[8];
  randombytes_buf(salt, sizeof salt);
  // Eight bytes make 16 hex digits, plus one place for the terminating zero.
  char hex[sizeof salt * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, salt, sizeof salt);
  const std::string tmp = std::string(".") + kKeyFileName + ".new-" + hex;

  Fd fd(::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(sysError("create " + shown, errno));
  // Removes the temporary file and wipes the key. The error number comes in as an argument because
  // unlinkat may change errno.
  auto fail = [&](const std::string& what, int err) -> std::expected<bool, std::string> {
    ::unlinkat(dfd, tmp.c_str(), 0);
    sodium_memzero(key.data(), key.size());
    return std::unexpected(sysError(what + " " + shown, err));
  };
  size_t done = 0;
  while (done < key.size()) {
    ssize_t n = ::write(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    done += static_cast<size_t>(n);
  }
  sodium_memzero(key.data(), key.size());
  // The contents must be on disk before the key file's name points to them; otherwise a crash
  // could leave a published key that is empty or cut short, and data sealed with it would be lost.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  // Released first, so that the Fd doesn't close the same number a second time.
  if (::close(fd.release()) != 0) return fail("close", errno);
  if (::linkat(dfd, tmp.c_str(), dfd, kKeyFileName, 0) != 0) {
    int err = errno;
    ::unlinkat(dfd, tmp.c_str(), 0);
    if (err == EEXIST) return false;  // another process won; its key is the one to use
    return std::unexpected(sysError("link " + shown, err));
  }
  ::unlinkat(dfd, tmp.c_str(), 0);
  ::fsync(dfd);
  return true;
}

// Returns the raw key, which the caller should wipe after use.
std::expected<std::string, std::string> keyOf(const fs::path& keyDir, bool create) {
  if (auto ready = sodiumReady(); !ready) return std::unexpected(ready.error());
  auto opened = openKeyDir(keyDir, create);
  if (!opened) return std::unexpected(opened.error());
  Fd dfd(*opened);
  // With no key file, the first round publishes one and the second reads it back. The loop runs
  // out only if the file is gone again by the second read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto existing = readKey(dfd.get(), keyDir);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return std::move(**existing);
    if (!create) return std::unexpected((keyDir / kKeyFileName).string() + ": no key");
    auto published = publishNewKey(dfd.get(), keyDir);
    if (!published) return std::unexpected(published.error());
    // Either way the key file now exists: read back whichever key was published.
  }
  return std::unexpected((keyDir / kKeyFileName).string() + ": key file vanished");
}

std::string associatedData() { return std::string(1, static_cast<char>(kFormatVersion)); }

}  // namespace

const char* tokenStorePhrase() { return "本机用户密钥加密"; }

std::expected<fs::path, std::string> defaultKeyDir() {
  // An empty or relative value is passed over in favour of the home folder. The key's place
  // follows the environment: with /data here it is /data/tandro-zip, and data sealed under a key
  // kept elsewhere won't open.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return fs::path(xdg) / "tandro-zip";
  }
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* res = nullptr;
    std::vector<char> buf(16384);
    // A zero result with a null res means the user has no entry. pw_dir points into buf, so it is
    // copied to home while buf still lives.
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir &&
        *res->pw_dir) {
      home = res->pw_dir;
    }
  }
  if (home.empty()) return std::unexpected("no home directory for the key file");
  return fs::path(home) / ".local" / "share" / "tandro-zip";
}

std::expected<std::string, std::string> loadOrCreateKey(const fs::path& keyDir) {
  return keyOf(keyDir, /*create=*/true);
}

std::expected<std::string, std::string> protectWithKeyIn(const fs::path& keyDir,
                                                         std::string_view plain) {
  auto key = loadOrCreateKey(keyDir);
  if (!key) return std::unexpected(key.error());
  // Layout: format version, nonce, ciphertext with its tag. The version byte is also bound
  // into the tag as associated data.
  std::string out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
  out[0] = static_cast<char>(kFormatVersion);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 1);
  // A nonce must not repeat under one key. At 24 random bytes a repeat is out of practical reach,
  // so no counter has to be stored, and sealing the same text twice gives different bytes.
  randombytes_buf(nonce, kNonceBytes);
  const std::string ad = associatedData();
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceBytes), &written,
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  // written counts the ciphertext and its tag. Five bytes of text give 21, so the result is 1 + 24
  // + 21 = 46 bytes.
  out.resize(1 + kNonceBytes + written);
  return out;
}

std::expected<std::string, std::string> unprotectWithKeyIn(const fs::path& keyDir,
                                                           std::string_view blob) {
  // Empty input means nothing was stored, and needs no key.
  if (blob.empty()) return std::string();
  if (static_cast<unsigned char>(blob[0]) != kFormatVersion) {
    return std::unexpected("protected data: unknown format");
  }
  // The shortest valid input is 41 bytes, an empty text sealed. Anything less would make the size
  // computed for plain below wrap around.
  if (blob.size() < 1 + kNonceBytes + kTagBytes)
    return std::unexpected("protected data: cut short");
  auto key = keyOf(keyDir, /*create=*/false);
  if (!key) return std::unexpected(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + 1);
  const size_t cipherLen = blob.size() - 1 - kNonceBytes;
  std::string plain(cipherLen - kTagBytes, '\0');
  unsigned long long got = 0;
  const std::string ad = associatedData();
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &got, nullptr,
      reinterpret_cast<const unsigned char*>(blob.data() + 1 + kNonceBytes), cipherLen,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce,
      reinterpret_cast<const unsigned char*>(key->data()));
  // Wiped before rc is looked at, so the failure path clears the key too.
  sodium_memzero(key->data(), key->size());
  // A wrong key and altered bytes both show up as a tag mismatch and can't be told apart.
  if (rc != 0) return std::unexpected("protected data: damaged or protected with another key");
  plain.resize(got);
  return plain;
}

std::expected<std::string, std::string> dpapiProtect(std::string_view plain) {
  auto dir = defaultKeyDir();
  if (!dir) return std::unexpected(dir.error());
  return protectWithKeyIn(*dir, plain);
}

// Empty input returns before the folder lookup, so it succeeds even where no home directory can be
// found.
std::expected<std::string, std::string> dpapiUnprotect(std::string_view blob) {
  if (blob.empty()) return std::string();
  auto dir = defaultKeyDir();
  if (!dir) return std::unexpected(dir.error());
  return unprotectWithKeyIn(*dir, blob);
}

}  // namespace tdr
