#pragma once
// Encrypted RAR 4 archives for the tests, from the published description of the format: stored
// entries whose data is AES-128-CBC encrypted, file by file (the header's password flag and an
// 8-byte salt after the name), others left open. The key and IV come from 2^18 rounds of SHA-1
// over the UTF-16LE password, the salt and the round's number in three bytes: the IV is the
// last byte of the digest taken at every 16th of the rounds, the key the final digest's first
// four words, each stored low byte first. Uses OpenSSL's libcrypto, linked into the tests that
// include this.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/engine/real/rar_writer.h"

namespace tdr::test {

namespace rar4_crypto {

struct KeyIv {
  std::string key, iv;  // 16 bytes each
};

// An ASCII password, as the format's UTF-16LE.
inline KeyIv keyIv(const std::string& password, const std::string& salt) {
  std::string raw;
  for (char c : password) raw += std::string{c, '\0'};
  raw += salt;
  constexpr uint32_t kRounds = 0x40000;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (!ctx || !copy || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 failed");
  KeyIv out;
  unsigned char digest[20];
  unsigned int n = 0;
  for (uint32_t i = 0; i < kRounds; ++i) {
    const unsigned char number[3] = {static_cast<unsigned char>(i),
                                     static_cast<unsigned char>(i >> 8),
                                     static_cast<unsigned char>(i >> 16)};
    EVP_DigestUpdate(ctx, raw.data(), raw.size());
    EVP_DigestUpdate(ctx, number, 3);
    if (i % (kRounds / 16) == 0) {
      EVP_MD_CTX_copy_ex(copy, ctx);
      EVP_DigestFinal_ex(copy, digest, &n);
      out.iv.push_back(static_cast<char>(digest[19]));
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(copy);
  EVP_MD_CTX_free(ctx);
  for (int word = 0; word < 4; ++word)
    for (int b = 0; b < 4; ++b) out.key.push_back(static_cast<char>(digest[word * 4 + 3 - b]));
  return out;
}

// Zero-padded to whole blocks, then AES-128-CBC.
inline std::string encrypt(const KeyIv& k, std::string data) {
  data.resize((data.size() + 15) / 16 * 16, '\0');
  std::string out(data.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                     reinterpret_cast<const unsigned char*>(k.key.data()),
                                     reinterpret_cast<const unsigned char*>(k.iv.data())) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                    reinterpret_cast<const unsigned char*>(data.data()),
                                    static_cast<int>(data.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || static_cast<size_t>(n) != data.size()) throw std::runtime_error("AES failed");
  return out;
}

}  // namespace rar4_crypto

// Writes the entries (ASCII names) as one RAR 4 archive at `file`, every file's data encrypted
// with the password but those named in plain, which are stored as they are.
inline void writeEncryptedRar4(const std::filesystem::path& file,
                               const std::vector<RarEntry>& entries, const std::string& password,
                               const std::vector<std::string>& plain) {
  using namespace rar_detail;
  std::string out("Rar!\x1A\x07\x00", 7);
  auto block4 = [&](unsigned type, unsigned flags, const std::string& rest,
                    const std::string& data = {}) {
    std::string h;
    le(h, type, 1);
    le(h, flags, 2);
    le(h, 7 + rest.size(), 2);
    h += rest;
    std::string b;
    le(b, crc32Of(h) & 0xFFFF, 2);
    out += b + h + data;
  };
  block4(0x73, 0x0100, std::string(6, '\0'));
  uint64_t saltSeed = 0x9E3779B97F4A7C15ull;
  for (const RarEntry& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    std::string name = folder ? e.name.substr(0, e.name.size() - 1) : e.name;
    std::replace(name.begin(), name.end(), '/', '\\');
    const bool locked = !folder && std::find(plain.begin(), plain.end(), e.name) == plain.end();
    std::string salt;
    std::string data = e.data;
    if (locked) {
      saltSeed = saltSeed * 6364136223846793005ull + 1442695040888963407ull;
      le(salt, saltSeed, 8);
      data = rar4_crypto::encrypt(rar4_crypto::keyIv(password, salt), e.data);
    }
    unsigned flags = 0x8000;               // the packed size follows
    if (folder) flags |= 0x00E0;           // the "directory" dictionary value
    if (locked) flags |= 0x0004 | 0x0400;  // encrypted, with a salt
    std::string r;
    le(r, data.size(), 4);
    le(r, e.data.size(), 4);
    le(r, 3, 1);  // Unix
    le(r, crc32Of(e.data), 4);
    le(r, 0x5A210000, 4);  // 2025-01-01 00:00, DOS time
    le(r, 29, 1);          // version 2.9: AES
    le(r, 0x30, 1);        // stored
    le(r, name.size(), 2);
    le(r, folder ? 040755 : 0100644, 4);
    r += name + salt;
    block4(0x74, flags, r, data);
  }
  block4(0x7B, 0, {});
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tdr::test
