// HMAC-SHA256 from the system's cryptography, against RFC 4231's test cases.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "platform/hmac.h"

namespace {

std::string bytes(size_t n, char c) { return std::string(n, c); }

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

TEST(Hmac, Rfc4231TestCases) {
  const std::string key131 = bytes(131, '\xaa');  // longer than a block: hashed first
  struct Case {
    const char* name;
    std::string key, data, want;  // want: hexadecimal, possibly the first 128 bits only
  } cases[] = {
      {"1", bytes(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2: short key", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", bytes(20, '\xaa'), bytes(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), bytes(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5: truncated to 128 bits", bytes(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6: key longer than a block", key131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7: key and data longer than a block", key131,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // Not in RFC 4231: the hand-off never sends an empty token, but the call takes one.
      {"empty key and data", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    const std::optional<Sha256Digest> mac = hmacSha256(c.key, c.data);
    ASSERT_TRUE(mac.has_value()) << c.name;
    EXPECT_EQ(hexText(mac->data(), mac->size()).substr(0, c.want.size()), c.want) << c.name;
  }
}

TEST(Hmac, SameBytes) {
  const std::string a = "0123456789abcdef", b = "0123456789abcdeF", c = "x123456789abcdef";
  EXPECT_TRUE(sameBytes(a.data(), a.data(), a.size()));
  EXPECT_TRUE(sameBytes(a.data(), std::string(a).data(), a.size()));
  EXPECT_FALSE(sameBytes(a.data(), b.data(), a.size())) << "last byte differs";
  EXPECT_FALSE(sameBytes(a.data(), c.data(), a.size())) << "first byte differs";
  EXPECT_TRUE(sameBytes(a.data(), b.data(), a.size() - 1)) << "only the bytes asked for count";
  EXPECT_TRUE(sameBytes(a.data(), c.data(), 0));
}
