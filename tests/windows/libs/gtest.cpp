// GoogleTest and GoogleMock from Debian's source: assertions, a mock with an
// expectation, and a failing assertion that the framework really reports.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <thread>

struct Clock {
  virtual ~Clock() = default;
  virtual int now() = 0;
};
struct MockClock : Clock {
  MOCK_METHOD(int, now, (), (override));
};

TEST(Cross, MockAnswers) {
  MockClock clock;
  EXPECT_CALL(clock, now()).WillOnce(testing::Return(7));
  EXPECT_EQ(clock.now(), 7);
}

TEST(Cross, FailureIsSeen) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(1, 2), "Expected equality");
}

TEST(Cross, ThreadsJoin) {
  int value = 0;
  { std::jthread t([&] { value = 42; }); }
  EXPECT_EQ(value, 42);
}
