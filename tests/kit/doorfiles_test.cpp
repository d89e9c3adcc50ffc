#include <cstdlib>
#include <cstring>

#include "common/door_test.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"

namespace {

class DoorFilesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    std::memcpy(door.PcbSys.data() + pcbsys::PortSpeed, "19200", 5);
    std::memcpy(door.PcbSys.data() + pcbsys::ConnectSpeed, "2400 ", 5);
    std::memcpy(door.PcbSys.data() + pcbsys::LogonTime, "09:30", 5);
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 570);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
    door.Board.CallerLogPath = dir + "/CALLER";
    door.UserRecord[users::ArchiveNumber] = 7;
    door.UserRecord[users::ConferenceMacro] = 3;
    door.FirstName = "JOHN";
    door.FullName = "JOHN DOE";
    door.Board.SysopName = "THE SYSOP";
    door.Board.NodeNumber = "2";
    door.BoardFilesDir = "C:\\PCB";
    BuildDoorFileNames();
  }
  std::string Expanded(std::string command) {
    ExpandMacros(command);
    return command;
  }
};

TEST_F(DoorFilesTest, FileNames) {
  EXPECT_EQ(door.ScratchArchive, "7.ZIP");
  EXPECT_EQ(door.MailArchive, "7.ZIP");
  EXPECT_EQ(door.ScratchLine, "7");
  EXPECT_EQ(door.DoorResPath, "\\$DOOR.RES");
  EXPECT_EQ(door.DebugLogName, "DEBUG.OUT");
  door.Board.MultiNode = true;
  door.Board.ArchiveExt = ".LZH";
  BuildDoorFileNames();
  EXPECT_EQ(door.DebugLogName, "DEBUG2.OUT");
  EXPECT_EQ(door.ScratchArchive, "7.LZH");
}

TEST_F(DoorFilesTest, MacroTable) {
  struct Case {
    const char* command;
    const char* expanded;
  } cases[] = {
      {"dsz port 1 sz file", "dsz port 1 sz file"},
      {"$C$baud", "2400 baud"},
      {"$B$/$N$", "19200/1"},
      {"$R$ $@$", "\\$DOOR.RES @C:\\PCB\\$DOOR.NAM"},
      {"$FIRST$,$NAME$,$SYSOP$", "JOHN,JOHN DOE,THE SYSOP"},
      {"$SCRATCH$ $MAIL$ $CONF$ $NODE$", "7.ZIP 7.ZIP 3 2"},
      {"$TIME$ min", "30 min"},
      {"$c$ $X$ $", "$c$ $X$ $"},
      {"$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$", "1111111111$N$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expanded(c.command), c.expanded) << c.command;
}

TEST_F(DoorFilesTest, MacroValuesThatDependOnTheCall) {
  door.ComPortNumber = -1;
  door.BoardFilesDir = "";
  EXPECT_EQ(Expanded("$N$ $@$"), "0 @\\$DOOR.NAM");
  door.BoardFilesDir = "/srv/bbs";
  EXPECT_EQ(Expanded("$@$"), "@/srv/bbs/$DOOR.NAM");
}

TEST_F(DoorFilesTest, CallerNamesNeverBecomeShellSyntax) {
  door.FirstName = "JO;rm";
  door.FullName = "O'NEIL $(reboot) `x` |>&";
  EXPECT_EQ(Expanded("log $FIRST$ $NAME$"), "log JO_rm O_NEIL __reboot_ _x_ ___");
}

TEST_F(DoorFilesTest, CommandLengthLimit) {
  std::string ok = "/c " + std::string(124, 'a');
  ASSERT_EQ(ok.size(), 127u);
  std::string kept = ok;
  CheckCommandLength(kept);
  EXPECT_EQ(kept, ok);
  EXPECT_FALSE(FileExists("CALLER"));

  std::string refused = ok + "b";
  CheckCommandLength(refused);
  EXPECT_TRUE(refused.empty());
  std::string log = ReadFile("CALLER");
  EXPECT_EQ(log.substr(0, 64), "      WARNING: COMMAND LINE TOO LONG!" + std::string(25, ' ') + "\r\n");
  EXPECT_EQ(log.substr(64, 10), "      /c a");
}

TEST_F(DoorFilesTest, PrinterDropsAnsiSequences) {
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {"\x1b[1;33mHELLO", "HELLO"},
      {"A\x1b[2JB\x1b[KC", "ABC"},
      {"A\x1b" "7B", "AB"},
      {"TAIL\x1b[1;3", "TAIL"},
      {"END\x1b", "END"},
      {"plain\r\n", "plain\r\n"},
  };
  std::string printer = dir + "/lpt2.out";
  setenv("KORVA_LPT2", printer.c_str(), 1);
  door.Board.PrinterPort = "2";
  std::string all;
  for (const Case& c : cases) {
    PrinterWrite(c.text);
    all += c.printed;
    EXPECT_EQ(ReadFile("lpt2.out"), all) << c.printed;
  }
  unsetenv("KORVA_LPT2");
}

TEST_F(DoorFilesTest, NotFoundNoticeIsLogged) {
  NotFoundNotice("GAMES.ZIP");
  EXPECT_EQ(ReadFile("CALLER").substr(0, 38), "      (GAMES.ZIP) not found on disk!  ");
}

TEST_F(DoorFilesTest, DebugLogAppendsUntilClosed) {
  WriteFile("DEBUG.OUT", "earlier\r\n");
  OpenDebugLog();
  ASSERT_TRUE(door.DebugLogging);
  DebugLogWrite("one ");
  DebugLogWrite("two");
  CloseDebugLog();
  EXPECT_FALSE(door.DebugLogging);
  DebugLogWrite("lost");
  EXPECT_EQ(ReadFile("DEBUG.OUT"), "earlier\r\none two");
}

TEST_F(DoorFilesTest, RunExternalRunsTheExpandedCommand) {
  unsetenv("COMSPEC");
  door.ComSpec.clear();
  RunExternal("echo $FIRST$ $N$ > ran.txt");
  EXPECT_EQ(ReadFile("ran.txt"), "JOHN 1\n");
  EXPECT_TRUE(door.CommandLine.empty());
  RunExternal(std::string(130, 'x'));  // refused: nothing runs, the refusal is logged
  EXPECT_NE(ReadFile("CALLER").find("WARNING: COMMAND LINE TOO LONG!"), std::string::npos);
}

}  // namespace
