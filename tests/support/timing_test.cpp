#include "support/timing.h"

#include "common/door_test.h"
#include "platform/clock.h"

namespace {

class TimingTest : public DoorTest {};

TEST_F(TimingTest, ClockReadings) {
  struct Case {
    ClockTime now;
    int32_t seconds, ms;
    int16_t minutes;
  } cases[] = {
      {{2026, 3, 15, 0, 0, 0, 0}, 0, 0, 0},
      {{2026, 3, 15, 10, 0, 0, 0}, 36000, 36000000, 600},
      {{2026, 3, 15, 23, 59, 59, 99}, 86399, 86399990, 1439},
  };
  for (const Case& c : cases) {
    UseFakeClock(c.now);
    EXPECT_EQ(SecondsOfDay(), c.seconds);
    EXPECT_EQ(MsOfDay(), c.ms);
    EXPECT_EQ(MinutesOfDay(), c.minutes);
  }
}

TEST_F(TimingTest, DelayEndsAfterItsTimeAndAcrossMidnight) {
  struct Case {
    ClockTime start;
    uint32_t ms;
    int32_t endAtLeast, endBelow;  // MsOfDay when the delay returns
  } cases[] = {
      {{2026, 3, 15, 10, 0, 0, 0}, 500, 36000500, 36000600},
      {{2026, 3, 15, 10, 0, 0, 0}, 0, 36000000, 36000100},
      // Started 0.5 s before midnight, a one-second delay ends just after it
      // instead of waiting for the same reading a day later.
      {{2026, 3, 15, 23, 59, 59, 50}, 1000, 0, 100},
  };
  for (const Case& c : cases) {
    UseFakeClock(c.start);
    Delay(c.ms);
    EXPECT_GE(MsOfDay(), c.endAtLeast) << c.ms;
    EXPECT_LT(MsOfDay(), c.endBelow) << c.ms;
  }
  EXPECT_EQ(ClockNow().day, 16);
}

}  // namespace
