#pragma once
// What the engine benchmarks share: the files they generate and how their runs are compared.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tdr::bench {

// A fresh folder in the temporary folder, named from prefix, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Empty when it couldn't be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Mildly compressible bytes: random words from a small vocabulary, so that LZMA2 has work but
// the archives stay small.
inline void writeCompressible(const std::filesystem::path& p, uint64_t bytes) {
  std::ofstream out(p, std::ios::binary);
  static const char* words[] = {"archive ", "engine ",   "progress ", "zstd ",    "7z ",
                                "volume ",  "password ", "0x1f3a ",   "листинг ", "压缩 "};
  std::string buf;
  uint64_t x = 88172645463325252ull, done = 0;
  while (done < bytes) {
    buf.clear();
    while (buf.size() < (1 << 20)) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      buf += words[x % 10];
      if (x % 7 == 0) buf += std::to_string(x % 100000);
    }
    const size_t n = std::min<uint64_t>(buf.size(), bytes - done);
    out.write(buf.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

}  // namespace tdr::bench
