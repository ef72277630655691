#pragma once
// Zip archives whose names are bytes of a legacy code page, as Windows writes them: no UTF-8
// flag, made on FAT. Stored entries only; a name ending in "/" is a folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tdr::test {

inline uint32_t crc32Of(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// (raw name, contents) in order. The names in utf8 carry the UTF-8 flag; those in badCrc a
// checksum that doesn't match their data.
inline void writeLegacyZip(const std::filesystem::path& file,
                           const std::vector<std::pair<std::string, std::string>>& entries,
                           const std::set<std::string>& utf8 = {},
                           const std::set<std::string>& badCrc = {}) {
  std::string out, central;
  auto u16 = [](std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const auto& [name, data] : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = crc32Of(data) ^ (badCrc.contains(name) ? 1u : 0u);
    const uint32_t flags = utf8.contains(name) ? 0x800 : 0;
    const auto size = static_cast<uint32_t>(data.size());
    const bool folder = !name.empty() && name.back() == '/';
    // Local header: version 2.0, no flags, stored, 1980-01-01.
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, flags);
    u16(out, 0);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, static_cast<uint32_t>(name.size()));
    u16(out, 0);
    out += name;
    out += data;
    u32(central, 0x02014b50);
    u16(central, 20);  // made on FAT
    u16(central, 20);
    u16(central, flags);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, size);
    u32(central, size);
    u16(central, static_cast<uint32_t>(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, folder ? 0x10 : 0x20);
    u32(central, offset);
    central += name;
  }
  const auto centralAt = static_cast<uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<uint32_t>(entries.size()));
  u16(out, static_cast<uint32_t>(entries.size()));
  u32(out, static_cast<uint32_t>(central.size()));
  u32(out, centralAt);
  u16(out, 0);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace tdr::test
