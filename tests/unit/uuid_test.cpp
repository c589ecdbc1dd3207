#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/uuid.h"

TEST(Uuid, Version4Layout) {
  std::string a = uuid4(), b = uuid4();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (int i = 0; i < 200; ++i) {
    std::string u = uuid4();
    for (size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE(isxdigit(static_cast<unsigned char>(u[k])) && !isupper(static_cast<unsigned char>(u[k]))) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
  }
}
