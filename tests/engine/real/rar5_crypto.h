#pragma once
// Encrypted RAR 5 archives for the tests, from the published description of the format: stored
// entries whose data is AES-256-CBC encrypted (the file encryption extra record), and optionally
// every header encrypted too (the archive encryption header, after which each header is its own
// IV followed by the encrypted, 16-byte padded header). The key is PBKDF2-HMAC-SHA256 of the
// UTF-8 password and the salt over 2^N rounds; the same chain run 32 rounds further gives the
// password check value. Uses OpenSSL's libcrypto, linked into the tests that include this.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/engine/real/rar_writer.h"

namespace tdr::test {

namespace rar5_crypto {

inline constexpr int kKdfLog2 = 12;  // small: the archiver repeats the rounds on every open

struct Keys {
  std::string key;    // 32 bytes, the AES-256 key
  std::string check;  // 12 bytes: 8 of password check and 4 of their SHA-256
};

inline std::string pbkdf2(const std::string& password, const std::string& salt, uint32_t rounds) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), 32,
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

inline Keys keys(const std::string& password, const std::string& salt) {
  const uint32_t rounds = 1u << kKdfLog2;
  Keys k;
  k.key = pbkdf2(password, salt, rounds);
  // The check value is the chain's value 32 rounds on, folded to 8 bytes.
  const std::string further = pbkdf2(password, salt, rounds + 32);
  std::string check(8, '\0');
  for (size_t i = 0; i < further.size(); ++i) check[i % 8] ^= further[i];
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(check.data()), check.size(), digest);
  k.check = check + std::string(reinterpret_cast<const char*>(digest), 4);
  return k;
}

// Zero-padded to whole blocks, then AES-256-CBC.
inline std::string encrypt(const std::string& key, const std::string& iv, std::string data) {
  data.resize((data.size() + 15) / 16 * 16, '\0');
  std::string out(data.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()),
                                     reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                    reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || static_cast<size_t>(n) != data.size()) throw std::runtime_error("AES failed");
  return out;
}

// 16 bytes that differ from call to call in a run (salts and IVs need only be distinct here).
inline std::string nonce() {
  static uint64_t x = 0x243F6A8885A308D3ull;
  std::string out;
  for (int i = 0; i < 2; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rar_detail::le(out, x, 8);
  }
  return out;
}

}  // namespace rar5_crypto

// Writes the entries as one RAR 5 archive at `file` with every file's data encrypted with the
// password (but the files named in plain, which are stored as they are), and with
// encryptHeaders also every header (names included).
inline void writeEncryptedRar5(const std::filesystem::path& file,
                               const std::vector<RarEntry>& entries, const std::string& password,
                               bool encryptHeaders, const std::vector<std::string>& plain = {}) {
  using namespace rar_detail;
  namespace rc = rar5_crypto;
  std::string out("Rar!\x1A\x07\x01\x00", 8);

  const std::string headerSalt = rc::nonce();
  const rc::Keys headerKeys = rc::keys(password, headerSalt);
  auto header = [&](const std::string& h, const std::string& data = {}) {
    if (!encryptHeaders) return block5(h, data);
    const std::string iv = rc::nonce();
    return iv + rc::encrypt(headerKeys.key, iv, block5(h)) + data;
  };
  if (encryptHeaders) {
    // Archive encryption header: AES-256 (version 0), check value present.
    std::string h = vint(4) + vint(0) + vint(0) + vint(0x0001);
    h.push_back(static_cast<char>(rc::kKdfLog2));
    out += block5(h + headerSalt + headerKeys.check);
  }
  out += header(vint(1) + vint(0) + vint(0));

  const std::string fileSalt = rc::nonce();
  const rc::Keys fileKeys = rc::keys(password, fileSalt);
  for (const RarEntry& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    const std::string name = folder ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::string data;
    std::string extra;
    const bool open = std::find(plain.begin(), plain.end(), e.name) != plain.end();
    if (open) data = e.data;
    if (!folder && !open) {
      const std::string iv = rc::nonce();
      data = rc::encrypt(fileKeys.key, iv, e.data);
      // File encryption record: version 0, check value present, plain checksums.
      std::string record = vint(0x01) + vint(0) + vint(0x0001);
      record.push_back(static_cast<char>(rc::kKdfLog2));
      record += fileSalt + iv + fileKeys.check;
      extra = vint(record.size()) + record;
    }
    const uint64_t flags = 0x0002 | (extra.empty() ? 0 : 0x0001);
    std::string h = vint(2) + vint(flags);
    if (!extra.empty()) h += vint(extra.size());
    h += vint(data.size()) + vint((folder ? 0x0001 : 0) | 0x0002 | (folder ? 0 : 0x0004)) +
         vint(e.data.size()) + vint(folder ? 040755 : 0100644);
    le(h, 1700000000, 4);
    if (!folder) le(h, crc32Of(e.data), 4);
    h += vint(0) + vint(1) + vint(name.size()) + name + extra;
    out += header(h, data);
  }
  out += header(vint(5) + vint(0) + vint(0));

  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tdr::test
