#pragma once
// RAR archives for the tests, written from the published description of the RAR 5.0 and the
// RAR 1.5-4.x formats: stored (uncompressed) entries only, one archive or a volume set, with the
// new volume naming ("x.part1.rar", "x.part2.rar", ...) or, for RAR 4, also the old one ("x.rar",
// "x.r00", "x.r01", ...). No RAR writer is packaged for this system; the readers under test are
// the archiver's own. A name ending in "/" is a folder.
//
// RAR 5 archives may also be encrypted (writeEncryptedRar5, in rar5_crypto.h, which needs
// OpenSSL's libcrypto): the files' data, and with it the headers too.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/real/legacy_zip.h"

namespace tdr::test {

struct RarEntry {
  std::string name;  // UTF-8, "/" between folders; a trailing "/" makes a folder
  std::string data;
};

enum class RarVersion { Rar4, Rar5 };
enum class RarNaming { Parts, OldStyle };

namespace rar_detail {

inline void le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// RAR 5 variable-length integer: 7 bits a byte, low first, high bit set on all but the last.
inline std::string vint(uint64_t v) {
  std::string s;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    if (v) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v);
  return s;
}

// A RAR 5 block: CRC32 of everything from the header size on, the header size (of what
// follows it up to the data), the header, then the data.
inline std::string block5(const std::string& header, const std::string& data = {}) {
  std::string sized = vint(header.size()) + header;
  std::string out;
  le(out, crc32Of(sized), 4);
  return out + sized + data;
}

// The files of a set: either "stem.partN.rar" (one digit width for all) or "stem.rar",
// "stem.r00", "stem.r01", ...
inline std::filesystem::path volumeName(const std::filesystem::path& stem, int index, int count,
                                        RarNaming naming) {
  const std::string base = stem.string();
  if (count == 1) return base + ".rar";
  if (naming == RarNaming::Parts) {
    std::string n = std::to_string(index + 1);
    const size_t width = std::to_string(count).size();
    if (n.size() < width) n.insert(0, width - n.size(), '0');
    return base + ".part" + n + ".rar";
  }
  if (index == 0) return base + ".rar";
  std::string n = std::to_string(index - 1);
  if (n.size() < 2) n.insert(0, 2 - n.size(), '0');
  return base + ".r" + n;
}

}  // namespace rar_detail

// Writes the entries as a RAR archive at stem + ".rar" or, with volumes > 1, as a volume set:
// the entries' data is cut into `volumes` parts of near-equal size, a file's data running on
// from one volume into the next. Returns the files written, first volume first.
inline std::vector<std::filesystem::path> writeRar(const std::filesystem::path& stem,
                                                   const std::vector<RarEntry>& entries,
                                                   RarVersion version, int volumes = 1,
                                                   RarNaming naming = RarNaming::Parts) {
  using namespace rar_detail;
  if (version == RarVersion::Rar5) naming = RarNaming::Parts;
  uint64_t total = 0;
  for (const auto& e : entries) total += e.data.size();
  const uint64_t perVolume = volumes > 1 ? (total + volumes - 1) / volumes : total + 1;

  // Pieces of the entries per volume: (entry, offset, length).
  struct Piece {
    size_t entry;
    uint64_t offset, length;
  };
  std::vector<std::vector<Piece>> pieces(static_cast<size_t>(volumes));
  size_t vol = 0;
  uint64_t room = perVolume;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t size = entries[i].data.size();
    uint64_t at = 0;
    do {
      if (room == 0 && vol + 1 < pieces.size()) {
        ++vol;
        room = perVolume;
      }
      const uint64_t n = std::min(size - at, room);
      pieces[vol].push_back({i, at, n});
      at += n;
      room -= std::min(room, n);
    } while (at < size);
  }

  std::vector<std::filesystem::path> written;
  for (int v = 0; v < volumes; ++v) {
    const bool more = v + 1 < volumes;
    std::string out;
    if (version == RarVersion::Rar5) {
      out = std::string("Rar!\x1A\x07\x01\x00", 8);
      // Main header: volume flags, the volume number on all but the first.
      uint64_t archFlags = volumes > 1 ? 0x0001 : 0;
      if (volumes > 1 && v > 0) archFlags |= 0x0002;
      std::string main = vint(1) + vint(0) + vint(archFlags);
      if (archFlags & 0x0002) main += vint(static_cast<uint64_t>(v));
      out += block5(main);
      for (const Piece& p : pieces[static_cast<size_t>(v)]) {
        const RarEntry& e = entries[p.entry];
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const std::string name = folder ? e.name.substr(0, e.name.size() - 1) : e.name;
        const std::string data = e.data.substr(p.offset, p.length);
        const bool before = p.offset > 0;
        const bool after = p.offset + p.length < e.data.size();
        uint64_t flags = 0x0002;  // a data area
        if (before) flags |= 0x0008;
        if (after) flags |= 0x0010;
        // Unix time and a CRC32: as in RAR 4, a part that goes on in the next volume carries
        // its own data's, the last part the whole file's.
        const uint64_t fileFlags = (folder ? 0x0001 : 0) | 0x0002 | (folder ? 0 : 0x0004);
        std::string h = vint(2) + vint(flags) + vint(data.size()) + vint(fileFlags) +
                        vint(e.data.size()) + vint(folder ? 040755 : 0100644);
        le(h, 1700000000, 4);
        if (!folder) le(h, after ? crc32Of(data) : crc32Of(e.data), 4);
        h += vint(0) /* version 0, stored */ + vint(1) /* Unix */ + vint(name.size()) + name;
        out += block5(h, data);
      }
      out += block5(vint(5) + vint(0) + vint(more ? 0x0001 : 0));
    } else {
      out = std::string("Rar!\x1A\x07\x00", 7);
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
      unsigned archFlags = 0;
      if (volumes > 1) archFlags |= 0x0001;
      if (volumes > 1 && naming == RarNaming::Parts) archFlags |= 0x0010;
      if (v == 0) archFlags |= 0x0100;
      block4(0x73, archFlags, std::string(6, '\0'));
      for (const Piece& p : pieces[static_cast<size_t>(v)]) {
        const RarEntry& e = entries[p.entry];
        const bool folder = !e.name.empty() && e.name.back() == '/';
        std::string name = folder ? e.name.substr(0, e.name.size() - 1) : e.name;
        for (char& c : name)
          if (c == '/') c = '\\';
        const std::string data = e.data.substr(p.offset, p.length);
        const bool before = p.offset > 0;
        const bool after = p.offset + p.length < e.data.size();
        unsigned flags = 0x8000;  // the packed size follows
        if (before) flags |= 0x0001;
        if (after) flags |= 0x0002;
        if (folder) flags |= 0x00E0;  // the "directory" dictionary value
        // Names with bytes outside ASCII are marked as UTF-8 (FHD_UNICODE with no second part).
        bool ascii = true;
        for (unsigned char c : name) ascii = ascii && c < 0x80;
        if (!ascii) flags |= 0x0200;
        std::string r;
        le(r, data.size(), 4);
        le(r, e.data.size(), 4);
        le(r, 3, 1);  // Unix
        // A part that goes on in the next volume carries its own data's CRC32; the last part
        // the whole file's.
        le(r, after ? crc32Of(data) : crc32Of(e.data), 4);
        le(r, 0x5A210000, 4);  // 2025-01-01 00:00, DOS time
        le(r, 29, 1);
        le(r, 0x30, 1);  // stored
        le(r, name.size(), 2);
        le(r, folder ? 040755 : 0100644, 4);
        r += name;
        block4(0x74, flags, r, data);
      }
      block4(0x7B, more ? 0x0001 : 0, {});
    }
    const std::filesystem::path file = volumeName(stem, v, volumes, naming);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f) throw std::runtime_error("cannot write " + file.string());
    written.push_back(file);
  }
  return written;
}

}  // namespace tdr::test
