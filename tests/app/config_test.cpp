#include "app/config.h"

#include "common/door_test.h"
#include "kit/door_state.h"
#include "support/dosfile.h"

namespace {

using ConfigTest = DoorTest;

std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST_F(ConfigTest, LinesTwoToTwelveInTableOrder) {
  WriteFile("korva.cfg", Crlf({"INTERRUPT", "MENU.SCR", "C:\\PCB ", "/srv/door", "RESTORE", "KORVA.NDX",
                               "REQ.SCR", "tape -v", "FILES.SCR", "VOL.LST", "DL.SCR", "Conference 7",
                               "anything", "13", "14", "VOL1.SCR"}));
  ReadDoorConfig();
  const DoorConfig& c = door.Config;
  EXPECT_EQ(c.MenuScreen, "MENU.SCR");
  EXPECT_EQ(c.BoardDir, "C:\\PCB ");  // trailing blanks stay part of the value
  EXPECT_EQ(c.DoorDir, "/srv/door");
  EXPECT_EQ(c.RestoreDir, "RESTORE");
  EXPECT_EQ(c.IndexFile, "KORVA.NDX");
  EXPECT_EQ(c.RequestScreen, "REQ.SCR");
  EXPECT_EQ(c.TapeCommand, "tape -v");
  EXPECT_EQ(c.FilesScreen, "FILES.SCR");
  EXPECT_EQ(c.VolumeListFile, "VOL.LST");
  EXPECT_EQ(c.DownloadScreen, "DL.SCR");
  EXPECT_EQ(c.RequestConference, 7);
}

TEST_F(ConfigTest, ConferenceDigitsShortFilesAndLongLines) {
  struct Case {
    const char* line12;
    int32_t conference;
  } cases[] = {{"Conference 7", 7}, {"1a2", 12}, {"none", 0}, {"", 0}};
  for (const Case& c : cases) {
    std::vector<std::string> lines(11, "x");
    lines.push_back(c.line12);
    WriteFile("korva.cfg", Crlf(lines));
    ReadDoorConfig();
    EXPECT_EQ(door.Config.RequestConference, c.conference) << c.line12;
  }

  // A line naming a file is read whole up to the host's limit (not cut to
  // 255); past it, the rest of the line is skipped and the name, one
  // character too long, is refused where it is used.
  WriteFile("korva.cfg", Crlf({"", std::string(300, 'M'), std::string(5000, 'B'), "DOOR"}));
  ReadDoorConfig();
  EXPECT_EQ(door.Config.MenuScreen, std::string(300, 'M'));
  EXPECT_EQ(door.Config.BoardDir, std::string(HostNameLimit + 1, 'B'));
  EXPECT_EQ(door.Config.DoorDir, "DOOR");
  EXPECT_EQ(door.Config.RestoreDir, "");
  EXPECT_EQ(door.Config.VolumeListFile, "");
  EXPECT_EQ(door.Config.RequestConference, 0);
}

using ConfigDeathTest = DoorTest;

TEST_F(ConfigDeathTest, MissingConfigurationEndsWithFileNotFound) {
  EXPECT_EXIT(ReadDoorConfig(), testing::ExitedWithCode(2), "");
}

TEST_F(ConfigTest, HandOverCopiesTheBoardFilesIntoTheDoorFolder) {
  WriteFile("pcb/pcboard.sys", std::string(128, 'S'));
  WriteFile("pcb/pcboard.dat", "DAT\r\n");
  WriteFile("door/sales.sys", "old copy of an earlier call");
  door.Config.BoardDir = dir + "/pcb";
  door.Config.DoorDir = dir + "/door";
  HandOverHostFiles();
  EXPECT_EQ(ReadFile("door/sales.sys"), std::string(128, 'S'));
  EXPECT_EQ(ReadFile("door/sales.dat"), "DAT\r\n");

  door.Config.DoorDir = dir + "/pcb";  // the same folder: still copied under the other names
  HandOverHostFiles();
  EXPECT_EQ(ReadFile("pcb/sales.dat"), "DAT\r\n");

  door.Config.BoardDir = dir + "/nowhere";  // a failed copy is silent
  door.Config.DoorDir = dir + "/fresh";
  HandOverHostFiles();
  EXPECT_FALSE(FileExists("fresh/sales.sys"));
}

}  // namespace
