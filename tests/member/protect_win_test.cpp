// The saved session's protection on Windows: the current user's DPAPI key.
#include <gtest/gtest.h>

#include "member/protect.h"

namespace tdr {
namespace {

TEST(ProtectWin, RoundTripsAndHidesThePlainText) {
  for (const std::string& plain :
       {std::string(R"({"token":"abc","expiry":0,"issuedAt":1})"), std::string("x"),
        std::string("账户 张三"), std::string(5000, 'q'), std::string("a\0b", 3)}) {
    auto blob = dpapiProtect(plain);
    ASSERT_TRUE(blob) << blob.error();
    // (A text of a few bytes may turn up in any blob by chance.)
    if (plain.size() >= 8) {
      EXPECT_EQ(blob->find(plain), std::string::npos) << plain;
    }
    auto back = dpapiUnprotect(*blob);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);
  }
  EXPECT_EQ(dpapiUnprotect("").value_or("?"), "");
}

TEST(ProtectWin, DamagedOrForeignBytesFailCleanly) {
  const std::string plain = "session text";
  const std::string blob = dpapiProtect(plain).value();
  // The end of the blob is its signature and the sealed text; any change there must fail.
  for (size_t i = blob.size() - 48; i < blob.size(); ++i) {
    std::string bad = blob;
    bad[i] ^= 0x01;
    auto r = dpapiUnprotect(bad);
    EXPECT_FALSE(r && *r == plain) << "byte " << i;
    EXPECT_FALSE(r) << "byte " << i;
  }
  for (size_t len : {size_t{1}, size_t{16}, blob.size() / 2, blob.size() - 1}) {
    EXPECT_FALSE(dpapiUnprotect(blob.substr(0, len))) << "cut to " << len;
  }
  EXPECT_FALSE(dpapiUnprotect("not a protected blob at all"));
}

}  // namespace
}  // namespace tdr
