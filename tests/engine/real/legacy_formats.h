#pragma once
// Archives of the formats that keep names as bytes without saying their code page, written
// byte by byte as their makers write them (one stored byte "x" per file): cpio's newc, a
// cab of one uncompressed folder, an lzh of level 0 with "-lh0-", a ustar tar.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tdr::test {

inline void putLe(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string cpioOf(const std::vector<std::string>& names) {
  std::string out;
  unsigned ino = 1;
  auto entry = [&](const std::string& name, unsigned mode, const std::string& data) {
    char head[111];
    std::snprintf(head, sizeof head, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X",
                  ino++, mode, 0u, 0u, 1u, 0u, data.size(), 0u, 0u, 0u, 0u, name.size() + 1, 0u);
    out.append(head, 110);
    out += name;
    out.push_back('\0');
    out.append((4 - out.size() % 4) % 4, '\0');
    out += data;
    out.append((4 - out.size() % 4) % 4, '\0');
  };
  for (const auto& n : names) entry(n, 0100644, "x");
  entry("TRAILER!!!", 0, "");
  return out;
}

// Names with "\" between folders, as Windows writes them.
inline std::string cabOf(const std::vector<std::string>& names) {
  std::string files;
  for (size_t i = 0; i < names.size(); ++i) {
    putLe(files, 1, 4);       // size
    putLe(files, i, 4);       // offset in the folder
    putLe(files, 0, 2);       // folder
    putLe(files, 0x5A21, 2);  // date
    putLe(files, 0, 2);       // time
    putLe(files, 0x20, 2);    // archive attribute, no UTF-8 flag
    files += names[i];
    files.push_back('\0');
  }
  const size_t filesAt = 36 + 8, dataAt = filesAt + files.size();
  const std::string data(names.size(), 'x');
  std::string out = "MSCF";
  putLe(out, 0, 4);
  putLe(out, dataAt + 8 + data.size(), 4);
  putLe(out, 0, 4);
  putLe(out, filesAt, 4);
  putLe(out, 0, 4);
  out += "\x03\x01";
  putLe(out, 1, 2);             // folders
  putLe(out, names.size(), 2);  // files
  putLe(out, 0, 2);             // flags
  putLe(out, 0x1234, 2);        // set
  putLe(out, 0, 2);             // number in the set
  putLe(out, dataAt, 4);        // the folder's first data block
  putLe(out, 1, 2);             // blocks
  putLe(out, 0, 2);             // stored
  out += files;
  putLe(out, 0, 4);  // no checksum
  putLe(out, data.size(), 2);
  putLe(out, data.size(), 2);
  return out + data;
}

inline uint16_t crc16Of(const std::string& data) {
  uint16_t c = 0;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
  }
  return c;
}

// Names with "\" between folders, as MS-DOS writes them.
inline std::string lzhOf(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    std::string body = "-lh0-";
    putLe(body, 1, 4);
    putLe(body, 1, 4);
    putLe(body, 0x4A210000, 4);
    body += '\x20';
    body += '\0';  // level 0
    body += static_cast<char>(n.size());
    body += n;
    putLe(body, crc16Of("x"), 2);
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    out += static_cast<char>(body.size());
    out += static_cast<char>(sum & 0xFF);
    out += body + "x";
  }
  return out + std::string(1, '\0');
}

inline std::string tarOf(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    std::string h(512, '\0');
    auto put = [&h](size_t at, std::string_view v) { h.replace(at, v.size(), v); };
    put(0, n);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    put(124, "00000000001");
    put(136, "00000000000");
    put(156, "0");
    put(257, std::string_view("ustar\0"
                              "00",
                              8));
    put(148, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    put(148, std::string_view(field, 7));
    out += h + "x" + std::string(511, '\0');
  }
  return out + std::string(1024, '\0');
}

}  // namespace tdr::test
