#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "base/ipv4.h"
#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace {

struct Case {
  std::string text;
  std::optional<IPv4> want;
};

const Case cases[] = {
    {"198.18.0.1", IPv4{198, 18, 0, 1}},
    {"0.0.0.0", IPv4{0, 0, 0, 0}},
    {"255.255.255.255", IPv4{255, 255, 255, 255}},
    {"256.1.1.1", std::nullopt},
    {"1.2.3", std::nullopt},
    {"1.2.3.4.5", std::nullopt},
    {"1.2.3.4.", std::nullopt},
    {".1.2.3.4", std::nullopt},
    {"1..2.3", std::nullopt},
    {"01.2.3.4", std::nullopt},  // no leading zeros (no octal)
    {"1.2.3.00", std::nullopt},
    {"0x1.2.3.4", std::nullopt},
    {"1.2.3.4 ", std::nullopt},
    {" 1.2.3.4", std::nullopt},
    {"1.2.3.-4", std::nullopt},
    {"16909060", std::nullopt},  // inet_aton's single number is no address here
    {"", std::nullopt},
    {std::string("1.2.3.4\0junk", 12), IPv4{1, 2, 3, 4}},  // read to the first NUL, as a C string
    {"::ffff:198.18.0.1", IPv4{198, 18, 0, 1}},
    {"::FFFF:c612:0001", IPv4{198, 18, 0, 1}},
    {"0:0:0:0:0:ffff:1.2.3.4", IPv4{1, 2, 3, 4}},
    {"0000:0000:0000:0000:0000:ffff:0102:0304", IPv4{1, 2, 3, 4}},
    {"0::ffff:1.2.3.4", IPv4{1, 2, 3, 4}},
    {"::ffff:1.2.3.4:", std::nullopt},
    {"::ffff:01.2.3.4", std::nullopt},
    {"::ffff:1.2.3", std::nullopt},
    {"::1.2.3.4", std::nullopt},        // IPv4-compatible, not mapped
    {"::ffff:0:1.2.3.4", std::nullopt},  // a translated address
    {"::1", std::nullopt},
    {"2001:db8::1", std::nullopt},
    {":ffff:1.2.3.4", std::nullopt},
    {"::ffff::1.2.3.4", std::nullopt},
    {"::ffff:00001.2.3.4", std::nullopt},
    {"0:0:0:0:0:0:ffff:1.2.3.4", std::nullopt},  // too long
    {"0:0:0:0:0:ffff:102:304:", std::nullopt},
    {"0:0:0:0:0:0:0:ffff::", std::nullopt},
    {"[::ffff:1.2.3.4]", std::nullopt},
};

TEST(IPv4Text, TheFormsTheCLibraryTakes) {
  for (const Case& c : cases) EXPECT_EQ(parseIPv4(c.text), c.want) << c.text;
  EXPECT_EQ(parseIPv4(std::string(65, '1')), std::nullopt);  // longer than any address
}

#ifndef _WIN32
// The C library's parsers as they stand, for texts of the characters that matter.
std::optional<IPv4> libraryParse(const std::string& text) {
  const std::string s = text.substr(0, text.find('\0'));
  uint8_t a4[4], a6[16];
  if (inet_pton(AF_INET, s.c_str(), a4) == 1) return IPv4{a4[0], a4[1], a4[2], a4[3]};
  if (inet_pton(AF_INET6, s.c_str(), a6) == 1) return ipv4FromBytes(std::span<const uint8_t>(a6, 16));
  return std::nullopt;
}

TEST(IPv4Text, AgreesWithInetPton) {
  for (const Case& c : cases) EXPECT_EQ(parseIPv4(c.text), libraryParse(c.text)) << c.text;
  // Random texts near the forms: pieces of mapped and dotted addresses.
  const char* pieces[] = {"::", ":", "ffff", "FFFF", "0", "00", "1", "12", "255", "256", "0000", "00000",
                          ".", "..", "a", "c612", "1.2.3.4", "g", "", "198", "18"};
  std::mt19937 rng(20);
  size_t accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    const int n = 1 + int(rng() % 9);
    for (int k = 0; k < n; ++k) t += pieces[rng() % std::size(pieces)];
    const std::optional<IPv4> got = parseIPv4(t), want = libraryParse(t);
    ASSERT_EQ(got, want) << t;
    accepted += got.has_value();
  }
  EXPECT_GT(accepted, 1000u);  // the random texts reach the accepting forms too
}
#endif

}  // namespace
