#include "kit/doorlog.h"

#include "common/door_test.h"
#include "kit/door_state.h"
#include "platform/clock.h"

namespace {

class DoorLogTest : public DoorTest {};

TEST_F(DoorLogTest, LinesNameTheTimeNodeAndCaller) {
  UseFakeClock({2026, 12, 14, 9, 31, 12, 0});
  SetDoorLogCaller("3", "Early Bird");
  DoorLog("start from door32.sys");
  door.Board.NodeNumber = "3";
  door.FullName = "JOHN DOE";
  DoorLog("restored\tREADME.TXT\r\nfrom volume 007");
  EXPECT_EQ(ReadFile("korva.log"),
            "2026-12-14 09:31:12 node 3 [Early Bird] start from door32.sys\n"
            "2026-12-14 09:31:12 node 3 [JOHN DOE] restored README.TXT  from volume 007\n");
}

TEST_F(DoorLogTest, RotatesPastItsLimitAndCanBeTurnedOff) {
  SetDoorLog("logs/door.log", 100);
  WriteFile("logs/door.log", std::string(120, 'x') + "\n");
  DoorLog("one");
  EXPECT_EQ(ReadFile("logs/door.log.1").substr(0, 120), std::string(120, 'x'));
  EXPECT_FALSE(FileExists("logs/door.log"));
  DoorLog("two");
  EXPECT_NE(ReadFile("logs/door.log").find("two"), std::string::npos);
  SetDoorLog("");
  DoorLog("three");
  EXPECT_EQ(ReadFile("logs/door.log").find("three"), std::string::npos);
}

}  // namespace
