#pragma once
// Zip and tar archives whose member names are any bytes at all ("../x", "/etc/x", "./a", "a//b"),
// as other programs may write them and 7-Zip lists them: files only, stored, each with a POSIX
// mode (and in a tar an owner).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/real/legacy_zip.h"

namespace tdr::test {

struct CraftedMember {
  std::string name, data;
  unsigned mode = 0644;
};

struct CraftedOwner {
  uint32_t uid = 0, gid = 0;
  std::string user, group;
};

namespace crafted {

inline void u16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void u32(std::string& s, uint32_t v) {
  u16(s, v & 0xFFFF);
  u16(s, v >> 16);
}

inline void save(const std::filesystem::path& file, const std::string& out) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A tar header field: text, or an octal number of width - 1 digits and a NUL.
inline void put(std::string& block, size_t at, size_t width, const std::string& text) {
  block.replace(at, std::min(width, text.size()), text.substr(0, width));
}
inline void putOctal(std::string& block, size_t at, size_t width, uint64_t v) {
  std::string digits(width - 1, '0');
  for (size_t i = digits.size(); i-- > 0 && v; v >>= 3)
    digits[i] = static_cast<char>('0' + (v & 7));
  put(block, at, width, digits);
}

inline std::string tarHeader(const std::string& name, char type, uint64_t size, unsigned mode,
                             const CraftedOwner& owner) {
  std::string h(512, '\0');
  put(h, 0, 100, name);
  putOctal(h, 100, 8, mode);
  putOctal(h, 108, 8, owner.uid);
  putOctal(h, 116, 8, owner.gid);
  putOctal(h, 124, 12, size);
  putOctal(h, 136, 12, 1700000000);
  h[156] = type;
  put(h, 257, 8, std::string("ustar  \0", 8));  // GNU's magic and version
  put(h, 265, 32, owner.user);
  put(h, 297, 32, owner.group);
  put(h, 148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  putOctal(h, 148, 7, sum);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

inline std::string padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

}  // namespace crafted

// A zip made on Unix: each member flagged UTF-8, its mode in the high half of its attributes.
inline void writeCraftedZip(const std::filesystem::path& file,
                            const std::vector<CraftedMember>& members) {
  using crafted::u16;
  using crafted::u32;
  std::string out, central;
  for (const auto& m : members) {
    const auto offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32Of(m.data);
    const auto size = static_cast<uint32_t>(m.data.size());
    const auto nameSize = static_cast<uint32_t>(m.name.size());
    for (std::string* s : {&out, &central}) {
      const bool local = s == &out;
      u32(*s, local ? 0x04034b50 : 0x02014b50);
      if (!local) u16(*s, 0x0314);  // made on Unix, version 2.0
      for (uint32_t v : {20u, 0x800u, 0u, 0u, 0x21u}) u16(*s, v);
      for (uint32_t v : {crc, size, size}) u32(*s, v);
      u16(*s, nameSize);
      u16(*s, 0);
      if (!local) {
        for (int i = 0; i < 3; ++i) u16(*s, 0);
        u32(*s, (0100000u | m.mode) << 16);
        u32(*s, offset);
      }
      *s += m.name;
      if (local) *s += m.data;
    }
  }
  const auto centralAt = static_cast<uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u32(out, 0);
  u16(out, static_cast<uint32_t>(members.size()));
  u16(out, static_cast<uint32_t>(members.size()));
  u32(out, static_cast<uint32_t>(central.size()));
  u32(out, centralAt);
  u16(out, 0);
  crafted::save(file, out);
}

// A GNU tar: a name longer than its header's 100 bytes goes before it as a long-name record.
inline void writeCraftedTar(const std::filesystem::path& file,
                            const std::vector<CraftedMember>& members,
                            const CraftedOwner& owner = {}) {
  std::string out;
  for (const auto& m : members) {
    if (m.name.size() >= 100) {
      out += crafted::tarHeader("././@LongLink", 'L', m.name.size() + 1, 0644, {});
      out += crafted::padded(m.name + '\0');
    }
    out += crafted::tarHeader(m.name, '0', m.data.size(), m.mode, owner);
    out += crafted::padded(m.data);
  }
  out += std::string(1024, '\0');
  crafted::save(file, out);
}

}  // namespace tdr::test
