// The built programs' resources, read back from the .exe files themselves: the PE file's
// resource section is walked here byte by byte (no loader involved), so what is checked is what
// the file carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_path.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads n bytes, low byte first, by folding them in from the highest down: 50 45 00 00 gives
// 0x00004550. The result holds 32 bits, so n is at most 4. Offsets taken from the file end up
// here, and a bad one throws instead of reading outside the buffer.
uint32_t le(const Bytes& b, size_t at, int n) {
  if (at + n > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// A PE image's resources: (type, id) -> the first language's data.
class PeResources {
 public:
  // Walks from the DOS header's pointer at 0x3c to the PE signature, the COFF header, the optional
  // header and the section table. The sections and rsrcRva_ must be filled in before walkTypes(),
  // because offsetOf() translates addresses through them.
  explicit PeResources(Bytes file) : f_(std::move(file)) {
    const uint32_t pe = le(f_, 0x3c, 4);
    if (le(f_, pe, 4) != 0x00004550) throw std::runtime_error("no PE signature");
    const size_t coff = pe + 4;
    const uint32_t sections = le(f_, coff + 2, 2);
    const uint32_t optSize = le(f_, coff + 16, 2);
    const size_t opt = coff + 20;
    // The 112-byte offset used next holds only for the PE32+ layout, so any other kind of image is
    // refused here.
    if (le(f_, opt, 2) != 0x20b) throw std::runtime_error("not a 64-bit image");
    // Data directory 2 (resources), after the 112 bytes of PE32+ optional header fields.
    rsrcRva_ = le(f_, opt + 112 + 2 * 8, 4);
    for (uint32_t i = 0; i < sections; ++i) {
      // The section table follows the optional header, whose size is read from the file; each
      // section header takes 40 bytes.
      const size_t s = opt + optSize + i * 40;
      sections_.push_back({le(f_, s + 12, 4), le(f_, s + 8, 4), le(f_, s + 20, 4)});
    }
    if (rsrcRva_ == 0) throw std::runtime_error("no resource section");
    walkTypes();
  }

  // Returns a copy, so the bytes outlive the reader; the tests rely on this when they call find()
  // on the temporary from load().
  std::optional<Bytes> find(uint32_t type, uint32_t id) const {
    auto it = data_.find({type, id});
    if (it == data_.end()) return std::nullopt;
    return it->second;
  }
  size_t count(uint32_t type) const {
    size_t n = 0;
    for (const auto& [key, _] : data_) n += key.first == type;
    return n;
  }

 private:
  struct Section {
    uint32_t rva, size, raw;
  };
  // Turns an address in the loaded image into an offset in the file. With a section at rva 0x3000
  // whose raw data starts at 0x1200, address 0x3010 becomes 0x1210.
  size_t offsetOf(uint32_t rva) const {
    for (const auto& s : sections_)
      if (rva >= s.rva && rva < s.rva + s.size) return s.raw + (rva - s.rva);
    throw std::runtime_error("address outside every section");
  }
  // The entries of the directory at `dir` (an offset within the resource section): id and the
  // offset of what it names (a subdirectory when the top bit is set). Named entries are skipped.
  std::vector<std::pair<uint32_t, uint32_t>> entries(uint32_t dir) const {
    const size_t at = offsetOf(rsrcRva_ + dir);
    // Named entries come first in the table, so the numbered ones start at index `named`. The
    // header takes 16 bytes and each entry 8.
    const uint32_t named = le(f_, at + 12, 2), ids = le(f_, at + 14, 2);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = named; i < named + ids; ++i)
      out.emplace_back(le(f_, at + 16 + i * 8, 4), le(f_, at + 20 + i * 8, 4));
    return out;
  }
  // The tree has three levels: type, id, language. The mask strips the top bit that marks a
  // subdirectory, leaving the offset within the section.
  void walkTypes() {
    for (const auto& [type, typeDir] : entries(0)) {
      for (const auto& [id, idDir] : entries(typeDir & 0x7fffffff)) {
        const auto langs = entries(idDir & 0x7fffffff);
        if (langs.empty()) continue;
        // A language entry leads to a data entry, so its offset has no top bit to strip. That
        // offset counts from the start of the resource section, but the address stored there is
        // relative to the image and goes to offsetOf() as it is.
        const size_t entry = offsetOf(rsrcRva_ + langs.front().second);
        const size_t at = offsetOf(le(f_, entry, 4));
        const uint32_t size = le(f_, entry + 4, 4);
        // The copy below uses plain iterators, which check nothing, so the range is tested first.
        if (at + size > f_.size()) throw std::runtime_error("resource past the end");
        data_[{type, id}] = Bytes(f_.begin() + at, f_.begin() + at + size);
      }
    }
  }
  Bytes f_;
  uint32_t rsrcRva_ = 0;
  std::vector<Section> sections_;
  std::map<std::pair<uint32_t, uint32_t>, Bytes> data_;
};

constexpr uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

// Reads up to the zero unit and leaves `at` just past it, where the caller goes on. Text without a
// terminator runs into le()'s range check and throws.
std::string utf8OfUtf16(const Bytes& b, size_t& at) {
  std::u16string w;
  while (uint32_t c = le(b, at, 2)) {
    w.push_back(static_cast<char16_t>(c));
    at += 2;
  }
  at += 2;
  return tdr::utf8Of(fs::path(w));
}

// A version resource: the fixed numbers and every "StringFileInfo\<language>\<key>" value.
struct VersionInfo {
  uint32_t fileMs = 0, fileLs = 0, productMs = 0, productLs = 0;
  std::map<std::string, std::string> strings;
};

// One block (wLength, wValueLength, wType, key, value, children), each aligned on 4 bytes.
void readBlock(const Bytes& b, size_t at, const std::string& path, VersionInfo& out) {
  const size_t end = at + le(b, at, 2);
  const uint32_t valueLength = le(b, at + 2, 2), text = le(b, at + 4, 2);
  size_t p = at + 6;
  const std::string key = utf8OfUtf16(b, p);
  // Rounds up to a multiple of 4: 41 becomes 44, and 44 stays.
  p = (p + 3) & ~size_t(3);
  const std::string here = path.empty() ? key : path + "\\" + key;
  // Only the root block, the one with an empty path, holds the 52-byte fixed part.
  if (path.empty() && valueLength >= 52) {
    if (le(b, p, 4) != 0xfeef04bd) throw std::runtime_error("no fixed version signature");
    out.fileMs = le(b, p + 8, 4);
    out.fileLs = le(b, p + 12, 4);
    out.productMs = le(b, p + 16, 4);
    out.productLs = le(b, p + 20, 4);
  }
  if (text == 1 && valueLength > 0) {
    size_t v = p;
    out.strings[here] = utf8OfUtf16(b, v);
  }
  // A text value's length counts 16-bit units, a binary one's counts bytes: 6 units of text take
  // 12 bytes.
  p += text == 1 ? valueLength * 2 : valueLength;
  for (p = (p + 3) & ~size_t(3); p + 6 <= end; p = (p + 3) & ~size_t(3)) {
    const uint32_t length = le(b, p, 2);
    // A zero length would never move p forward.
    if (length == 0) break;
    readBlock(b, p, here, out);
    p += length;
  }
}

// A file that can't be opened gives an empty result, which load() turns into an error.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Program {
  const char* file;
  const char* description;
  uint32_t typeIcons;  // the archive types' icons beside the program's own, ids 2 and up
};
// GoogleTest finds this by its name and prints the file name for the parameter instead of raw
// bytes.
void PrintTo(const Program& p, std::ostream* os) { *os << p.file; }

class ProgramResources : public testing::TestWithParam<Program> {
 protected:
  PeResources load() {
    const fs::path exe = fs::path(TDR_BINARY_DIR) / GetParam().file;
    Bytes bytes = readFile(exe);
    if (bytes.empty()) throw std::runtime_error("cannot read " + exe.string());
    return PeResources(std::move(bytes));
  }
};

TEST_P(ProgramResources, ManifestDeclaresWhatTheProgramNeeds) {
  const auto manifest = load().find(kManifest, 1);
  ASSERT_TRUE(manifest) << "no manifest with id 1";
  const std::string text(manifest->begin(), manifest->end());
  for (const char* want : {
           ">PerMonitorV2, PerMonitor</dpiAwareness>",
           ">true/pm</dpiAware>",
           ">true</longPathAware>",
           ">UTF-8</activeCodePage>",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "level=\"asInvoker\"",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

TEST_P(ProgramResources, VersionInformationNamesTheProductAndItsVersion) {
  const auto raw = load().find(kVersion, 1);
  ASSERT_TRUE(raw) << "no version resource";
  VersionInfo v;
  readBlock(*raw, 0, "", v);
  // Each half packs two 16-bit numbers: 1.2.3 gives ms 0x00010002 and ls 0x00030000.
  const uint32_t ms = (TDR_VERSION_MAJOR << 16) | TDR_VERSION_MINOR;
  const uint32_t ls = TDR_VERSION_PATCH << 16;
  EXPECT_EQ(v.fileMs, ms);
  EXPECT_EQ(v.fileLs, ls);
  EXPECT_EQ(v.productMs, ms);
  EXPECT_EQ(v.productLs, ls);
  const std::string s = "VS_VERSION_INFO\\StringFileInfo\\080404b0\\";
  EXPECT_EQ(v.strings[s + "ProductName"], "Tandro解压缩");
  EXPECT_EQ(v.strings[s + "ProductVersion"], TDR_VERSION);
  EXPECT_EQ(v.strings[s + "FileVersion"], TDR_VERSION);
  EXPECT_EQ(v.strings[s + "FileDescription"], GetParam().description);
  EXPECT_EQ(v.strings[s + "OriginalFilename"], GetParam().file);
}

// The widths of an icon group's pictures, each of which must be there.
std::vector<uint32_t> iconWidths(const PeResources& r, uint32_t id) {
  const auto group = r.find(kGroupIcon, id);
  if (!group) {
    ADD_FAILURE() << "no icon group " << id;
    return {};
  }
  // The group's header: reserved, type 1 (icons), then the count of pictures.
  EXPECT_EQ(le(*group, 2, 2), 1u);
  std::vector<uint32_t> widths;
  for (uint32_t i = 0; i < le(*group, 4, 2); ++i) {
    // Entries of 14 bytes follow the 6-byte header. The width is a single byte, so 256 is stored
    // as 0.
    const uint32_t w = le(*group, 6 + i * 14, 1);
    widths.push_back(w == 0 ? 256 : w);
    EXPECT_TRUE(r.find(kIcon, le(*group, 6 + i * 14 + 12, 2))) << "picture " << i << " missing";
  }
  std::sort(widths.begin(), widths.end());
  return widths;
}

TEST_P(ProgramResources, CarriesItsIconsInEverySize) {
  const PeResources r = load();
  const std::vector<uint32_t> sizes{16, 24, 32, 48, 64, 256};
  for (uint32_t id = 1; id <= 1 + GetParam().typeIcons; ++id)
    EXPECT_EQ(iconWidths(r, id), sizes) << "icon " << id;
  EXPECT_EQ(r.count(kGroupIcon), 1 + GetParam().typeIcons);
  // With 6 type icons there are 7 groups of 6 sizes, 42 pictures; the exact count also catches
  // pictures left over or shared between groups.
  EXPECT_EQ(r.count(kIcon), sizes.size() * (1 + GetParam().typeIcons));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources,
                         testing::Values(Program{"tandro-zip.exe", "Tandro解压缩", 6},
                                         Program{"tandro-zip-web.exe", "Tandro解压缩 网页外壳", 0}),
                         [](const auto& param) {
                           // The index follows the order of the values above, so reordering them
                           // would swap the test names.
                           return std::string(param.index == 0 ? "Window" : "WebShell");
                         });

}  // namespace
