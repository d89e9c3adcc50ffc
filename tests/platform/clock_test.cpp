/*
 * Tests the clock layer: UseFakeClock fixes a time that moves only through AdvanceFakeClock, and
 * SetClockFromEnvironment reads KORVA_CLOCK as a start time with an optional speed factor or picks
 * the real clock when the variable is unset. ClockNow is checked as formatted text or field by
 * field, and RealMsFor is expected to give 0 under the fake clock, the duration divided by the
 * speed and rounded up for an accelerated clock, and the same value for the real one. TearDown
 * removes the variable so one test's setting never reaches the next.
 */
#include <stdlib.h>

#include <optional>

#include "common/door_test.h"
#include "platform/clock.h"

namespace {

class ClockTest : public DoorTest {
 protected:
  void TearDown() override {
    // Unset before the base TearDown so the variable is gone whatever the test did.
    unsetenv("KORVA_CLOCK");
    DoorTest::TearDown();
  }
};

// Formats a ClockTime as "YYYY-MM-DD hh:mm:ss.hh" so a whole time compares as one string; 40 bytes
// leave room for wide field values.
std::string Text(const ClockTime& t) {
  char text[40];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.hundredths);
  return text;
}

TEST_F(ClockTest, FakeClockMovesOnlyWhenAdvancedAndCrossesDates) {
  struct Case {
    ClockTime start;
    int64_t advance;
    std::string expected;
  } cases[] = {
      {{2026, 3, 15, 10, 0, 0, 0}, 0, "2026-03-15 10:00:00.00"},
      {{2026, 3, 15, 10, 0, 0, 0}, 1234, "2026-03-15 10:00:01.23"},
      {{2025, 12, 31, 23, 59, 59, 50}, 600, "2026-01-01 00:00:00.10"},
      {{2024, 2, 28, 23, 0, 0, 0}, 3600000, "2024-02-29 00:00:00.00"},
      {{2100, 2, 28, 23, 0, 0, 0}, 3600000, "2100-03-01 00:00:00.00"},
      {{2026, 3, 15, 10, 0, 0, 0}, 86400000LL * 365, "2027-03-15 10:00:00.00"},
  };
  for (const Case& c : cases) {
    UseFakeClock(c.start);
    AdvanceFakeClock(c.advance);
    EXPECT_EQ(Text(ClockNow()), c.expected) << Text(c.start) << " + " << c.advance;
  }
  EXPECT_TRUE(FakeClockInUse());
  // Under the fake clock RealMsFor gives 0 for any duration.
  EXPECT_EQ(RealMsFor(1000), 0);
}

TEST_F(ClockTest, EnvironmentClockParsing) {
  struct Case {
    const char* value;
    bool valid;
    int speed;
  } cases[] = {
      {"2026-03-15 10:00:00", true, 1},
      {"2026-03-15 10:00:00x60", true, 60},
      {"2026-03-15 10:00:00 x10", true, 10},
      {"2026-03-15 10:00:00X4 ", true, 4},
      {"2026-3-15 10:00:00", false, 0},
      {"2026-03-15 10:00", false, 0},
      {"2026-02-29 10:00:00", false, 0},
      {"2026-03-15 24:00:00", false, 0},
      {"2026-03-15 10:60:00", false, 0},
      {"2026-03-15T10:00:00", false, 0},
      {"2026-03-15 10:00:00x0", false, 0},
      {"2026-03-15 10:00:00x", false, 0},
      {"2026-03-15 10:00:00x-2", false, 0},
      {"2026-03-15 10:00:00x5z", false, 0},
      {"2026-03-15 10:00:00y5", false, 0},
      {"tomorrow", false, 0},
  };
  for (const Case& c : cases) {
    // The fake clock is set first so a rejected value can be seen to leave it in use.
    UseFakeClock({2026, 3, 15, 10, 0, 0, 0});
    setenv("KORVA_CLOCK", c.value, 1);
    EXPECT_EQ(SetClockFromEnvironment(), c.valid) << c.value;
    if (!c.valid) {
      EXPECT_TRUE(FakeClockInUse()) << "a malformed value leaves the clock alone: " << c.value;
      continue;
    }
    EXPECT_FALSE(FakeClockInUse()) << c.value;
    // Rounded-up division: speed 60 gives (1000 + 59) / 60 = 17 ms, speed 1 gives 1000.
    EXPECT_EQ(RealMsFor(1000), (1000 + c.speed - 1) / c.speed) << c.value;
    // The time starts at the given moment and runs speed times as fast; this
    // test spends far less than two seconds of real time.
    ClockTime now = ClockNow();
    EXPECT_EQ(now.year * 10000 + now.month * 100 + now.day, 20260315) << c.value;
    // Seconds since 10:00:00; at speed 60 the bound of 120 allows up to two real seconds.
    int elapsed = (now.hour - 10) * 3600 + now.minute * 60 + now.second;
    EXPECT_GE(elapsed, 0) << c.value;
    EXPECT_LE(elapsed, 2 * c.speed) << c.value;
  }
}

TEST_F(ClockTest, UnsetEnvironmentGivesTheRealClock) {
  unsetenv("KORVA_CLOCK");
  // An unset variable counts as success.
  EXPECT_TRUE(SetClockFromEnvironment());
  UseRealClock();
  EXPECT_FALSE(FakeClockInUse());
  EXPECT_EQ(RealMsFor(250), 250);
  // Only year and month are compared with localtime_r, since finer fields can change between the
  // two reads.
  time_t before = time(nullptr);
  ClockTime now = ClockNow();
  tm local;
  localtime_r(&before, &local);
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.month, local.tm_mon + 1);
  EXPECT_GE(now.hundredths, 0);
  EXPECT_LT(now.hundredths, 100);
}

}  // namespace
