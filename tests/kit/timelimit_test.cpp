/*
 * Tests the door's time accounting against a fake clock. It covers minutes used and left, computed
 * from the logon minute and limit stored in the PcbSys bytes, and minutes until a board event. It
 * also covers cutting the limit as an event nears, ending the call when time runs out, and time
 * credit in whole minutes. At sets the clock and resets LastAccounting to that moment, and Logon
 * writes the logon minute and limit, so each case calls At before Logon and before the function
 * under test.
 */
#include "kit/timelimit.h"

#include "common/door_test.h"
#include "kit/boardfiles.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "support/timing.h"

namespace {

class TimeLimitTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys[0] = '-';  // local display on
  }

  static void At(int hour, int minute, int second = 0) {
    UseFakeClock(ClockTime{2026, 3, 15, hour, minute, second, 0});
    // Counts the accounting as just run at the fake time, so later checks measure elapsed seconds
    // from here.
    door.LastAccounting = SecondsOfDay();
  }
  static void Logon(int hour, int minute, int16_t limit) {
    // The logon time is stored as minutes since midnight, so 9:30 becomes 570.
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, static_cast<int16_t>(hour * 60 + minute));
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, limit);
  }
  static void Event(const std::string& time, int16_t margin) {
    door.Board.EventActive = true;
    door.Board.EventTime = time;
    door.Board.EventMargin = margin;
  }
  static int16_t Sys(int offset) { return GetInt16(door.PcbSys.data(), offset); }

  static int NoticesOnScreen() {
    int count = 0;
    for (int row = 1; row <= 25; row++) {
      if (ScreenRowText(row).find("Time limit reduced") != std::string::npos) count++;
    }
    return count;
  }
};

TEST_F(TimeLimitTest, MinutesUsedAndLeft) {
  struct Case {
    int logonHour, logonMinute, nowHour, nowMinute;
    int16_t limit, used, left;
  } cases[] = {
      {9, 30, 10, 0, 60, 30, 30},
      {23, 50, 0, 10, 60, 20, 40},  // over midnight
      {10, 0, 10, 0, 45, 0, 45},
      {8, 0, 10, 0, 60, 120, -60},
  };
  // A logon at 23:50 checked at 00:10 counts 20 minutes across midnight, leaving 40 of 60. A logon
  // at 8:00 checked at 10:00 with a limit of 60 leaves -60, and that negative value is also
  // written to the MinutesLeft field.
  for (const Case& c : cases) {
    At(c.nowHour, c.nowMinute);
    Logon(c.logonHour, c.logonMinute, c.limit);
    EXPECT_EQ(MinutesUsed(), c.used);
    EXPECT_EQ(MinutesLeft(), c.left);
    EXPECT_EQ(Sys(pcbsys::MinutesLeft), c.left);
  }
}

TEST_F(TimeLimitTest, MinutesUntilEvent) {
  struct Case {
    bool active;
    std::string time;
    int16_t margin;
    int logonHour, logonMinute, nowHour, nowMinute;
    int16_t until;
  } cases[] = {
      {false, "11:00", 0, 9, 0, 10, 0, 9999},
      {true, "02:00", 5, 23, 30, 23, 45, 130},
      {true, "02:00", 5, 23, 30, 0, 15, 100},
      {true, "11:00", 0, 9, 0, 10, 0, 60},
      {true, "xx:30", 0, 0, 0, 0, 10, 20},  // a part that is no number counts 0
      {true, "1", 0, 0, 0, 0, 10, 50},
  };
  // An event at 02:00 seen at 23:45 is 135 minutes away, less the margin of 5, giving 130. An
  // inactive event reports 9999, and a lone "1" is read as 01:00, so from 00:10 it gives 50.
  for (const Case& c : cases) {
    door.Board.EventActive = c.active;
    door.Board.EventTime = c.time;
    door.Board.EventMargin = c.margin;
    At(c.nowHour, c.nowMinute);
    Logon(c.logonHour, c.logonMinute, 60);
    EXPECT_EQ(MinutesUntilEvent(), c.until) << c.time;
  }
}

// At 10:00, with a logon at 9:30 and a limit of 90, 60 minutes are left. An event at 10:10 cuts
// the limit to the 30 used plus 10, which is 40.
TEST_F(TimeLimitTest, EventCutsTheLimitWithOneNotice) {
  At(10, 0);
  Logon(9, 30, 90);  // 60 minutes left
  Event("10:10", 0);
  EXPECT_TRUE(CheckEventTime(1));
  EXPECT_EQ(Sys(pcbsys::TimeLimit), 40);
  EXPECT_EQ(MinutesLeft(), 10);
  EXPECT_NE(ScreenRowText(2).find(
                "Time limit reduced because an event is scheduled in 10 minutes."),
            std::string::npos);

  door.Board.EventTime = "10:05";  // moved forward: cut again, no second notice
  CheckEventTime(1);
  EXPECT_EQ(MinutesLeft(), 5);
  EXPECT_EQ(NoticesOnScreen(), 1);
  EXPECT_FALSE(CheckEventTime(0));
}

TEST_F(TimeLimitTest, SkipEventCutKeepsTheLimitButReportsTheEvent) {
  At(10, 0);
  Logon(9, 30, 90);
  Event("10:00", 0);
  door.Board.SkipEventCut = true;
  EXPECT_TRUE(CheckEventTime(0));
  EXPECT_EQ(Sys(pcbsys::TimeLimit), 90);
  EXPECT_EQ(NoticesOnScreen(), 0);
  door.Board.EventActive = false;
  EXPECT_FALSE(CheckEventTime(0));
  EXPECT_FALSE(CheckEventTime(1));
}

TEST_F(TimeLimitTest, TimeLimitIsEnforcedOnlyInSomeModes) {
  struct Case {
    char runMode;
    bool chat;
    int16_t limit;
    bool ended;
  } cases[] = {
      {'-', false, 30, true}, {'N', false, 29, true}, {'R', false, 30, false},
      {'G', false, 30, false}, {'-', true, 30, false}, {'-', false, 31, false},
  };
  // A limit of 30 after 30 minutes used leaves nothing. The call ends only in modes '-' and 'N'
  // with no chat active, and a limit of 31 still leaves one minute.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runMode);
    ResetAllModulesForTest();
    door.PcbSys[0] = '-';
    At(10, 0);
    Logon(9, 30, c.limit);
    door.RunMode = c.runMode;
    door.ChatActive = c.chat;
    CheckTimeLimit();
    EXPECT_EQ(door.CallEnded, c.ended);
    EXPECT_EQ(ScreenRowText(2) == "Time Limit Exceeded!", c.ended);
    EXPECT_FALSE(door.InCheckTimeLimit);
  }
}

TEST_F(TimeLimitTest, TimeCreditInWholeMinutes) {
  struct Case {
    int32_t seconds;
    int16_t credit;
  } cases[] = {{300, 5}, {-300, -5}, {59, 0}, {-90, -1}, {0, 0}};
  // Seconds become minutes by truncating toward zero, so 59 gives 0 and -90 gives -1.
  for (const Case& c : cases) {
    SetInt16(door.PcbSys.data(), pcbsys::TimeCredit, 10);
    AddTimeCredit(c.seconds);
    EXPECT_EQ(door.LastCredit, c.credit) << c.seconds;
    EXPECT_EQ(Sys(pcbsys::TimeCredit), 10 + c.credit) << c.seconds;
  }
}

// From 23:59:50 to 00:00:30 is only 40 seconds across midnight, so no accounting runs. Thirty
// seconds more makes 70, so the event at 00:30 cuts the time left to 29 minutes, and
// LastAccounting becomes 60 seconds of the new day.
TEST_F(TimeLimitTest, AccountingRunsAboutOnceAMinuteAlsoOverMidnight) {
  At(23, 59, 50);
  Logon(23, 0, 120);  // 61 minutes left
  Event("00:30", 0);
  door.Board.SkipEventCut = false;
  UseFakeClock(ClockTime{2026, 3, 16, 0, 0, 30, 0});
  EXPECT_EQ(MinutesLeft(), 60);  // 40 seconds since the last accounting: no cut
  AdvanceFakeClock(30000);
  EXPECT_EQ(MinutesLeft(), 29);  // 70 seconds: the event rule ran
  EXPECT_EQ(door.LastAccounting, 60);
}

}  // namespace
