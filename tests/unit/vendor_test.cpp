#include "devices/vendor.h"

#include <gtest/gtest.h>

TEST(Vendor, LongestRegisteredBlockByItsRegisteredName) {
  struct Case {
    const char* mac;
    const char* vendor;
  } cases[] = {
      {"00:1b:21:12:34:56", "Intel Corporate"},                  // MA-L
      {"00:1B:21:AB:CD:EF", "Intel Corporate"},                  // either case
      {"20:85:93:b1:22:33", "IOG Products LLC"},                 // MA-M inside an MA-L of the registry itself
      {"20:85:93:f1:22:33", "IEEE Registration Authority"},      // the same MA-L where no MA-M is given out
      {"70:b3:d5:f2:f1:00", "TELEPLATFORMS"},                    // MA-S
      {"90:12:34:00:00:01", "Shenzhen YOUHUA Technology Co., Ltd"},  // the registry's trailing tab is no part of it
      {"02:42:ac:11:00:02", ""},                                 // locally administered (containers, the lab)
      {"da:a1:19:00:00:01", ""},                                 // a phone's private Wi-Fi address
      {"00:00:00:00:00:00", "XEROX CORPORATION"},
      {"00:1b:21:12:34", ""},
      {"00-1b-21-12-34-56", ""},
      {"00:1b:21:12:34:5g", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vendorOf(c.mac), c.vendor) << c.mac;
}
