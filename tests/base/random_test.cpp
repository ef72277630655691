// Secrets: the generator, the hex form and the comparison the shell checks its token with.
#include "base/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tdr {
namespace {

TEST(Random, GivesTheAskedLengthAndNeverRepeats) {
  for (std::size_t n : {0u, 1u, 32u, 4096u}) {
    auto a = randomBytes(n);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->size(), n);
  }
  // 64 draws of 256 bits: a repeat, or a draw of zeros, means the generator isn't one.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string r = randomBytes(32).value();
    EXPECT_NE(r, std::string(32, '\0'));
    EXPECT_TRUE(seen.insert(r).second) << "draw " << i;
  }
  // Every byte value turns up in a large draw (a stuck bit or a narrow range would not).
  const std::string big = randomBytes(1 << 16).value();
  std::set<unsigned char> values(big.begin(), big.end());
  EXPECT_EQ(values.size(), 256u);
}

TEST(Random, HexOfBytes) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"\x01\x7f\x80\xff", "017f80ff"},
      {"\xab\xcd\xef\x10", "abcdef10"},
      {"Az", "417a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(c.bytes), c.hex) << c.hex;
}

TEST(Random, SameSecretComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "Token", false},  // first byte
      {"token", "tokeN", false},  // last byte
      {"token", "toke", false},   // a prefix
      {"toke", "token", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past a zero byte
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameSecret(c.a, c.b), c.same) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

}  // namespace
}  // namespace tdr
