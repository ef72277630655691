/*
 * Checks what is derived from the text an engine prints about itself: what it can write and what
 * it is called. probeResult gets a captured listing, or one altered by edited(), and its JSON is
 * compared key by key with literals. Its keys follow two rules when the tables can't be read: the
 * writable_ lists and encryption_methods then offer every choice, while methods and encryption
 * hold just the names found in the text. engineTexts works from the version line alone.
 */
#include "engine/read/engine_info.h"

#include <gtest/gtest.h>

#include "tests/engine/fixtures.h"

namespace tdr {
namespace {

using test::fixture;

// The text with its first occurrence of from replaced by to; the fixture must hold it.
std::string edited(std::string text, std::string_view from, std::string_view to) {
  // A miss fails the test without ending it, since EXPECT_NE isn't fatal. The second check is
  // therefore needed: replace at npos would throw std::out_of_range.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// These three lists are both the fork's expected answer and the fallback for unreadable text. JSON
// arrays compare in order, so a new entry must stand where probeResult puts it.
const ojson kAllFormats = {"7z",  "zip", "tar", "gzip", "bzip2", "xz",
                           "zst", "br",  "lz4", "lz5",  "liz"};
// Fixed names, not the listing's spelling: PPMd here is PPMD under the methods key. BZip2 appears
// under that key too but isn't offered as a writable method.
const ojson kAllMethods = {"LZMA2", "ZSTD",   "BROTLI", "FLZMA2",  "LZ4",
                           "LZ5",   "LIZARD", "PPMd",   "Deflate", "Copy"};
const ojson kAllEncryption = {"7zAES", "xchacha20", "xchacha20poly1305", "axp", "axa", "xaa"};

TEST(ProbeResult, WhatTheEngineCanWriteComesFromItsTables) {
  const std::string real = fixture("info-7zz2602.txt");
  const std::string fork = fixture("info-zs-fork-handmade.txt");
  struct Case {
    const char* what;
    std::string out;
    ojson formats, methods, encryption;
  };
  // Each edit blanks one flag and keeps the row's width, so the columns stay aligned. Without its
  // C, lz4 leaves the formats while the method LZ4 stays; without their E, ZSTD and
  // XChaCha20+AES+AEGIS take away ZSTD and xaa, yet the format zst stays. One table alone isn't
  // enough: Debian's formats without the codecs give all eleven formats, not its six.
  const std::vector<Case> table = {
      {"Debian's 7zz writes no zstd and knows none of the fork's codecs",
       real,
       {"7z", "zip", "tar", "gzip", "bzip2", "xz"},
       {"LZMA2", "PPMd", "Deflate", "Copy"},
       {"7zAES"}},
      {"the fork writes everything", fork, kAllFormats, kAllMethods, kAllEncryption},
      {"a format without the C flag",
       edited(fork, "   CK.....................  lz4", "    K.....................  lz4"),
       {"7z", "zip", "tar", "gzip", "bzip2", "xz", "zst", "br", "lz5", "liz"},
       kAllMethods,
       kAllEncryption},
      {"a codec that only decodes",
       edited(edited(fork, "    ED   4F71101 ZSTD", "     D   4F71101 ZSTD"),
              "    EDF  6F10805 XChaCha20+AES+AEGIS", "     DF  6F10805 XChaCha20+AES+AEGIS"),
       kAllFormats,
       {"LZMA2", "BROTLI", "FLZMA2", "LZ4", "LZ5", "LIZARD", "PPMd", "Deflate", "Copy"},
       {"7zAES", "xchacha20", "xchacha20poly1305", "axp", "axa"}},
      {"carriage returns",
       edited(real, "   CK.....................  xz       xz txz (.tar) FD 7 z X Z 00",
              "   CK.....................  xz       xz txz (.tar) FD 7 z X Z 00\r"),
       {"7z", "zip", "tar", "gzip", "bzip2", "xz"},
       {"LZMA2", "PPMd", "Deflate", "Copy"},
       {"7zAES"}},
      // Text that isn't the tables offers every choice, as without a probe.
      {"empty output", "", kAllFormats, kAllMethods, kAllEncryption},
      {"unexpected text", "FLZMA2 XChaCha20+AES+AEGIS zstd\nsomething else\n", kAllFormats,
       kAllMethods, kAllEncryption},
      {"formats without codecs", real.substr(0, real.find("Codecs:")), kAllFormats, kAllMethods,
       kAllEncryption},
      {"headings over text of another shape", "Formats:\n  hello world\n\nCodecs:\n  x y\n",
       kAllFormats, kAllMethods, kAllEncryption},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ojson r = probeResult("/usr/bin/7zz", c.out);
    EXPECT_EQ(r["writable_formats"], c.formats);
    EXPECT_EQ(r["writable_methods"], c.methods);
    EXPECT_EQ(r["encryption_methods"], c.encryption);
  }
}

TEST(ProbeResult, DesignedKeysFromTheTables) {
  ojson r = probeResult("/usr/bin/7zz", fixture("info-7zz2602.txt"));
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["exe"], "/usr/bin/7zz");
  EXPECT_EQ(r["version"],
            "7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25");
  // The table's own spelling: this 7-Zip writes "PPMD".
  EXPECT_EQ(r["methods"], ojson({"BZip2", "Copy", "Deflate", "LZMA2", "PPMD"}));
  EXPECT_EQ(r["encryption"], ojson({"7zAES", "AES256CBC"}));
  EXPECT_EQ(r["formats"], true);  // it reads zstd and writes 7z
  EXPECT_EQ(r["hashers"], ojson({"CRC32", "MD5", "SHA1", "SHA256", "SHA3-256", "SHA384", "SHA512",
                                 "XXH64", "CRC64"}));

  ojson f = probeResult("e", fixture("info-zs-fork-handmade.txt"));
  // The first 21 characters end just after "v1.5.7", so the rest of the line isn't pinned.
  EXPECT_EQ(f["version"].get<std::string>().substr(0, 21), "7-Zip 26.04 ZS v1.5.7");
  EXPECT_EQ(f["methods"], ojson({"BZip2", "Copy", "Deflate", "LZMA2", "PPMD", "ZSTD", "BROTLI",
                                 "LZ4", "LZ5", "LIZARD", "FLZMA2"}));
  EXPECT_EQ(f["encryption"], ojson({"7zAES", "AES256CBC", "XChaCha20", "XChaCha20-Poly1305",
                                    "AES256CTR+XChaCha20-Poly1305", "AES256CTR+XChaCha20+Ascon",
                                    "XChaCha20+AES+AEGIS"}));

  // Without tables the names found anywhere are all there is to go by.
  ojson g = probeResult("e", "FLZMA2 XChaCha20+AES+AEGIS zstd");
  EXPECT_EQ(g["version"], "FLZMA2 XChaCha20+AES+AEGIS zstd");
  // Names match as substrings, case included: FLZMA2 also yields LZMA2, and XChaCha20+AES+AEGIS
  // also yields XChaCha20, but the lower-case "zstd" doesn't yield ZSTD.
  EXPECT_EQ(g["methods"], ojson({"LZMA2", "FLZMA2"}));
  EXPECT_EQ(g["encryption"], ojson({"XChaCha20", "XChaCha20+AES+AEGIS"}));
  EXPECT_EQ(g["formats"], false);  // no "7z"
  EXPECT_EQ(g["hashers"], ojson::array());
}

TEST(EngineTexts, NameTheEngineFound) {
  struct Case {
    std::string line;
    EngineTexts want;
  };
  // The number counts only where the version belongs, with or without a "(z)" before it; 26.02
  // after a colon is ignored. The ZS mark selects the fork's wording, whose short line and hash
  // note carry no version. In "p7zip 16.02 ZS" neither the number nor the mark is taken.
  const std::vector<Case> table = {
      {"7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25",
       {"基于 7-Zip 26.02 引擎", "7-Zip 26.02 引擎", "引擎: 7-Zip 26.02 SHA256"}},
      {"7-Zip 26.04 ZS v1.5.7 R1 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-07-01",
       {"基于 7-Zip-zstd-crypto (7-Zip 26.04 ZS) 引擎", "7-Zip ZS 引擎",
        "引擎: 7-Zip-zstd-crypto SHA256"}},
      {"7-Zip 23.01 (x64) : Copyright (c) 1999-2023 Igor Pavlov : 2023-06-20",
       {"基于 7-Zip 23.01 引擎", "7-Zip 23.01 引擎", "引擎: 7-Zip 23.01 SHA256"}},
      // Nothing readable: a neutral name, never a version from elsewhere on the line.
      {"", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
      {"7-Zip (z) : 26.02", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
      {"p7zip 16.02 ZS", {"基于 7-Zip 引擎", "7-Zip 引擎", "引擎: 7-Zip SHA256"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.line);
    EngineTexts t = engineTexts(c.line);
    EXPECT_EQ(t.note, c.want.note);
    EXPECT_EQ(t.line, c.want.line);
    EXPECT_EQ(t.hashNote, c.want.hashNote);
  }
}

}  // namespace
}  // namespace tdr
