/*
 * Checks start-up. InitDoorConfig turns the parameters into paths and a run mode and fills the
 * starting records. ReadComMode picks the communication driver from the kit config's first line. A
 * missing config file, or no parameters, ends the program with exit code 99 and an error in
 * $door.err. DirPlusName joins folder and file names.
 */
#include <cstdlib>

#include "common/door_test.h"
#include "kit/door_state.h"
#include "kit/startup.h"

namespace {

using StartupTest = DoorTest;

TEST_F(StartupTest, CommandLineParameters) {
  struct Case {
    std::vector<std::string> args;
    const char* boardFilesDir;
    const char* pcbSysPath;
    const char* doorBatPath;
    char runMode;
    bool noMorePrompts;
  } cases[] = {
      {{"KORVA.CFG"}, "", "\\PCBOARD.SYS", "\\$DOOR.BAT", '-', false},
      {{"KORVA.CFG", "C:\\"}, "C:", "C:\\PCBOARD.SYS", "C:\\$DOOR.BAT", '-', false},
      {{"KORVA.CFG", "C:\\PCB\\", "NG"}, "C:\\PCB\\", "C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\$DOOR.BAT", 'N', true},
      {{"KORVA.CFG", "C:\\PCB", "G"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\$DOOR.BAT", 'G', false},
      {{"KORVA.CFG", "/srv/bbs", "R", "LOCAL"}, "/srv/bbs", "/srv/bbs/PCBOARD.SYS", "/srv/bbs/$DOOR.BAT", 'R', false},
      {{"KORVA.CFG", "LOCAL"}, "LOCAL", "LOCAL\\PCBOARD.SYS", "LOCAL\\$DOOR.BAT", '-', false},
      {{"KORVA.CFG", "C:\\PCB", "XGG"}, "C:\\PCB", "C:\\PCB\\PCBOARD.SYS", "C:\\PCB\\$DOOR.BAT", 'X', false},
  };
  for (const Case& c : cases) {
    ResetDoorState();
    InitDoorConfig(c.args);
    EXPECT_EQ(door.KitConfigFile, "KORVA.CFG");
    EXPECT_EQ(door.BoardFilesDir, c.boardFilesDir);
    EXPECT_EQ(door.PcbSysPath, c.pcbSysPath);
    EXPECT_EQ(door.DoorBatPath, c.doorBatPath);
    EXPECT_EQ(door.RunMode, c.runMode) << c.boardFilesDir;
    EXPECT_EQ(door.NoMorePrompts, c.noMorePrompts) << c.boardFilesDir;
  }
}

TEST_F(StartupTest, InitialRecordsAndEnvironment) {
  setenv("COMSPEC", "/bin/sh", 1);
  door.UserRecord.fill(7);
  door.FlagList = "OLD.ZIP";
  InitDoorConfig({"NONE"});
  unsetenv("COMSPEC");
  // PCBOARD.SYS starts as -1, then 19200Local at offset 13, then spaces to 128 bytes;
  // LastAccounting is 36000, the seconds of day at 10:00.
  std::string sys(door.PcbSys.begin(), door.PcbSys.end());
  EXPECT_EQ(sys.substr(0, 13), "-1           ");
  EXPECT_EQ(sys.substr(13, 10), "19200Local");
  EXPECT_EQ(sys.substr(23), std::string(105, ' '));
  EXPECT_EQ(door.UserRecord[100], 0);
  EXPECT_TRUE(door.FlagList.empty());
  EXPECT_EQ(door.ComSpec, "/bin/sh");
  EXPECT_EQ(door.CloseState, -99);
  EXPECT_EQ(door.LastAccounting, 10 * 3600);
}

// Each flag is preset to the opposite of its expected value, so each read is seen to set it.
// INTERRUPT or H, in any case, picks the interrupt driver with local display, and PORT ECHO picks
// BIOS without it. Local mode, an empty line or a config named NONE give BIOS.
TEST_F(StartupTest, KitConfigLineChoosesTheDriver) {
  struct Case {
    const char* firstLine;
    bool localMode;
    bool useBios;
    bool localDisplay;
  } cases[] = {
      {"INTERRUPT", false, false, true}, {"interrupt", false, false, true}, {"h", false, false, true},
      {"PORT ECHO", false, true, false}, {"BIOS", false, true, true},       {"I", true, true, true},
      {"", false, true, true},
  };
  for (const Case& c : cases) {
    WriteFile("KIT.CFG", std::string(c.firstLine) + "\r\nsecond\r\n");
    door.KitConfigFile = "KIT.CFG";
    door.LocalMode = c.localMode;
    door.UseBiosComm = !c.useBios;
    door.LocalDisplay = !c.localDisplay;
    ReadComMode();
    EXPECT_EQ(door.UseBiosComm, c.useBios) << c.firstLine;
    EXPECT_EQ(door.LocalDisplay, c.localDisplay) << c.firstLine;
    EXPECT_EQ(door.HomeDir, dir);
  }
  door.KitConfigFile = "NONE";  // no such file is read
  door.LocalMode = false;
  ReadComMode();
  EXPECT_TRUE(door.UseBiosComm);
}

using StartupDeathTest = DoorTest;

TEST_F(StartupDeathTest, MissingKitConfigIsFatal) {
  door.KitConfigFile = "MISSING.CFG";
  door.ProgramName = "Nimbra";
  EXPECT_EXIT(ReadComMode(), testing::ExitedWithCode(99), "");
  std::string err = ReadFile("$door.err");
  EXPECT_NE(err.find("03-15-26 10:00 Nimbra 3.0 of 06-02-89\r\n Error: Can't open: MISSING.CFG\r\n"),
            std::string::npos)
      << err;
}

TEST_F(StartupDeathTest, NoParametersEndsWithTheUsageError) {
  InitDoorConfig({});
  EXPECT_EXIT(OpenDoor(dir, dir, "1"), testing::ExitedWithCode(99), "");
  EXPECT_EQ(ReadFile("$door.err"),
            "03-15-26 10:00 Nimbra 3.0 of 06-02-89\r\n Error:  Invalid command parameters\r\n");
}

TEST_F(StartupTest, DirPlusNameFollowsTheDirectoryStyle) {
  EXPECT_EQ(DirPlusName("C:\\PCB", "pcboard.sys"), "C:\\PCB\\pcboard.sys");
  // A folder holding '/' is joined with '/', trailing space kept; otherwise a backslash is used,
  // even for an empty folder.
  EXPECT_EQ(DirPlusName("/srv/bbs ", "pcboard.sys"), "/srv/bbs /pcboard.sys");
  EXPECT_EQ(DirPlusName("", "sales.sys"), "\\sales.sys");
}

}  // namespace
