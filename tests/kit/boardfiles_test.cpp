/*
 * Exercises the board-file layer against files written into the fixture's directory. It covers the
 * line reader that walks CRLF text files, ReadPcbDat mapping numbered PCBOARD.DAT lines onto
 * door.Board, ReadPcbSys checking the 128-byte caller record, and the 400-byte USERS records
 * loaded, rolled and saved by record number. Each test writes its input with WriteFile, calls one
 * reader or writer, and checks the shared door state or the bytes left on disk. Fatal paths run as
 * death tests, judged by exit code and the text appended to "$door.err".
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "common/door_test.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/filelock.h"
#include "platform/screen.h"
#include "support/strings.h"

namespace {

// Appends a CRLF after every line including the last, so an empty vector gives an empty string.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A PCBOARD.DAT of 159 lines: "0" everywhere except the given lines.
std::string PcbDat(const std::map<int, std::string>& lines) {
  std::vector<std::string> all(159, "0");
  all[0] = "PCBoard Version     14.5";
  for (const auto& [n, text] : lines) all[n - 1] = text;
  return Crlf(all);
}

// Searches all 25 screen rows, so a message is found on whatever row it was written.
bool ScreenShows(const std::string& text) {
  for (int row = 1; row <= 25; row++)
    if (ScreenRowText(row).find(text) != std::string::npos) return true;
  return false;
}

// Tests concatenate these so that record n starts at byte 400 * (n - 1) of USERS.
std::string UserRecordBytes(char fill) {
  std::string record(400, fill);
  return record;
}

class BoardFilesTest : public DoorTest {
 protected:
  // Blank PcbSys fields read as spaces unless a test sets them, and UsersPath points at a USERS
  // file in the test directory.
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    door.Board.UsersPath = dir + "/USERS";
  }
  // Stored low byte first, as FieldOperations shows; LoadUser, SaveUser and the range test read it
  // back.
  void SetRecordNumber(int16_t n) { SetInt16(door.PcbSys.data(), pcbsys::UserRecordNumber, n); }
};

TEST_F(BoardFilesTest, LineReaderCommentsCountOnlyOnReadPositions) {
  // The three comment lines fall where SkipLine, ReadLineHeap and ReadDataLine read; the trailing
  // Ctrl-Z is the end mark.
  WriteFile("LINES.DAT", "#skipped comment\r\nONE\r\n#read as data\r\n#comment\r\nTWO\r\nABCDEFG\r\n\x1A");
  OpenLineFile("LINES.DAT");
  ASSERT_TRUE(door.LineFileOpen);
  // SkipLine passes over the leading comment and leaves the next line, "ONE", in ScratchLine.
  SkipLine();
  EXPECT_EQ(door.ScratchLine, "ONE");
  std::string text;
  // ReadLineHeap returns the line as it is, so a leading # does not make it a comment here.
  ReadLineHeap(text);
  EXPECT_EQ(text, "#read as data");
  // ReadDataLine passes over the "#comment" line and returns the one after it.
  ReadDataLine(text, 256);
  EXPECT_EQ(text, "TWO");
  // A size of 5 keeps four characters; the rest of the line, "EFG", is dropped, since the next
  // read already gets the end mark.
  ReadLineField(text, 5);
  EXPECT_EQ(text, "ABCD");
  ReadLineField(text, 256);
  EXPECT_EQ(text, "\x1A");
  // Reading again at the end mark returns the Ctrl-Z once more instead of failing.
  ReadDataLine(text, 256);
  EXPECT_EQ(text, "\x1A");
  CloseLineFile();
}

TEST_F(BoardFilesTest, LineReaderNumbersAndFlags) {
  struct Case {
    const char* line;
    int16_t number;
    bool flag;
  } cases[] = {
      {"89", 89, false},        {"-1", -1, true},   {"Y", 0, true},
      {" 0", 0, false},         {"abc", 0, false},  {"12345678901", 0, false},
      {"32767", 32767, false},  {"", 0, false},     {"1234567890", 0, false},
  };
  std::string numbers, flags;
  for (const Case& c : cases) numbers += std::string(c.line) + "\r\n";
  // Written twice so the first pass reads every line as a number and the second reads the same
  // lines as flags.
  WriteFile("NUM.DAT", numbers + numbers);
  OpenLineFile("NUM.DAT");
  for (const Case& c : cases) {
    // Starting at -99 shows that an unparsable, overlong or empty line sets 0 rather than leaving
    // the value alone; "32767" is kept whole.
    int16_t n = -99;
    ReadLineInt(n);
    EXPECT_EQ(n, c.number) << c.line;
  }
  for (const Case& c : cases) {
    // Starting each flag at the opposite of its expected value shows every read writes it; only
    // "-1" and "Y" read as true.
    bool f = !c.flag;
    ReadLineFlag(f);
    EXPECT_EQ(f, c.flag) << c.line;
  }
  CloseLineFile();
}

TEST_F(BoardFilesTest, LineFileWithEmptyNameOrMissingFileIsNotOpen) {
  // Both an empty name and a missing file leave LineFileOpen false without ending the program.
  OpenLineFile("");
  EXPECT_FALSE(door.LineFileOpen);
  OpenLineFile("NOSUCH.DAT");
  EXPECT_FALSE(door.LineFileOpen);
}

TEST_F(BoardFilesTest, ReadPcbDatTakesTheNumberedLines) {
  WriteFile("SALES.DAT", PcbDat({{2, "THE SYSOP"}, {29, "/bbs/USERS"}, {30, "/bbs/CALLER"}, {47, "/bbs/LOGOFF"},
                                 {52, "COM2"}, {57, "-1"}, {78, "Y"}, {81, "-1"}, {89, "3"},
                                 {90, "-1"}, {91, "2"}, {94, "My Board  "}, {96, ".LZHX"},
                                 {97, "MAC1"}, {106, "MAC10"}, {110, "37"}, {111, "1;44"},
                                 {113, "04:30"}, {114, "5"}, {119, "2"}, {158, "5"}, {159, "02E8"}}));
  ReadPcbDat(dir);
  const BoardConfig& b = door.Board;
  EXPECT_EQ(b.SysopName, "THE SYSOP");
  EXPECT_EQ(b.UsersPath, "/bbs/USERS");
  EXPECT_EQ(b.CallerLogPath, "/bbs/CALLER2");  // multi-node: node number appended
  EXPECT_EQ(b.LogoffScreen, "/bbs/LOGOFF");
  EXPECT_EQ(door.ComPortNumber, 1);
  EXPECT_TRUE(b.IgnoreCtsFlag);
  EXPECT_TRUE(b.ExitAfterCall);
  EXPECT_TRUE(b.SubscriptionMode);
  EXPECT_EQ(b.KbdTimeout, 3);
  EXPECT_EQ(b.SysopMacros[0], "My Board  ");
  EXPECT_EQ(b.ArchiveExt, ".LZH");
  EXPECT_EQ(b.SysopMacros[1], "MAC1");
  EXPECT_EQ(b.SysopMacros[10], "MAC10");
  EXPECT_EQ(door.ColorTable[0], "1;44;37");
  EXPECT_EQ(b.EventTime, "04:30");
  EXPECT_EQ(b.EventMargin, 5);
  EXPECT_EQ(b.PrinterPort, "2");
  EXPECT_EQ(b.ComIrqNumber, 5);
  EXPECT_EQ(b.ComBaseText, "02E8");
  EXPECT_FALSE(ScreenShows("Warning"));
}

TEST_F(BoardFilesTest, CommentLineOnASkippedPositionDoesNotShiftTheTable) {
  std::string dat = PcbDat({{29, "/bbs/USERS"}, {94, "Board"}});
  // A comment line before line 3 (a skipped line) is passed over by the skip.
  size_t third = dat.find("\r\n", dat.find("\r\n") + 2) + 2;
  dat.insert(third, "# a sysop's note\r\n");
  WriteFile("SALES.DAT", dat);
  ReadPcbDat(dir);
  EXPECT_EQ(door.Board.UsersPath, "/bbs/USERS");
  EXPECT_EQ(door.Board.SysopMacros[0], "Board");
}

TEST_F(BoardFilesTest, PortLineAndVersionCheck) {
  struct Case {
    const char* port;
    const char* version;
    int16_t portNumber;
    bool warning;
  } cases[] = {
      {"COM1", "14", 0, false}, {"COM2", "14", 1, false}, {"NONE", "15", -1, true},
      {"", "41", -1, true},
  };
  // Only version 14 avoids the warning; "NONE" and an empty port line both give ComPortNumber -1.
  for (const Case& c : cases) {
    // Clears the screen so a warning from an earlier case is not found again.
    ResetLocalScreen();
    std::string first = std::string("PCBoard Version     ") + c.version + ".5";
    WriteFile("SALES.DAT", PcbDat({{1, first}, {52, c.port}}));
    ReadPcbDat(dir);
    EXPECT_EQ(door.ComPortNumber, c.portNumber) << c.port;
    EXPECT_EQ(ScreenShows("Warning: DOOR not tested with this version of PCBoard!"), c.warning)
        << c.version;
  }
}

TEST_F(BoardFilesTest, ShortPcbDatGivesEndMarksNotACrash) {
  WriteFile("SALES.DAT", Crlf({"PCBoard Version     14.5", "SYSOP"}));
  ReadPcbDat(dir);
  EXPECT_EQ(door.Board.SysopName, "SYSOP");
  EXPECT_EQ(door.Board.KbdTimeout, 0);
  EXPECT_FALSE(door.Board.MultiNode);
}

TEST_F(BoardFilesTest, ReadPcbSysAcceptsALoggedInCaller) {
  // Offsets used: 11 the 'Y' that sets GraphicsMode, 18 the five-character connect speed, 23 and
  // 24 the record number low byte first, 25 the first name, 80 the language, 84 the full name.
  std::string sys(128, ' ');
  sys.replace(11, 1, "Y");
  sys.replace(18, 5, "2400 ");
  sys[23] = 5;
  sys[24] = 0;
  sys.replace(25, 4, "JOHN");
  sys.replace(80, 4, "FR  ");
  sys.replace(84, 8, "JOHN DOE");
  WriteFile("sales.sys", sys);
  ReadPcbSys("sales.sys");
  // Trailing spaces are trimmed from the connect speed and the language.
  EXPECT_FALSE(door.LocalMode);
  EXPECT_TRUE(door.GraphicsMode);
  EXPECT_EQ(door.ConnectSpeed, "2400");
  EXPECT_EQ(door.FirstName, "JOHN");
  EXPECT_EQ(door.LanguageExt, "FR");
  EXPECT_EQ(GetInt16(door.PcbSys.data(), pcbsys::UserRecordNumber), 5);
}

using BoardFilesDeathTest = BoardFilesTest;

TEST_F(BoardFilesDeathTest, ReadPcbSysRejectsNoCaller) {
  struct Case {
    char nameFirst;
    const char* record;
    char runMode;
    bool batDeleted;
  } cases[] = {
      {' ', "\x01\x00", '-', true},  {'\x05', "\x01\x00", 'N', true}, {'J', "  ", 'R', true},
      {'J', "-1", 'G', false},       {'J', "-1", 'X', false},
  };
  // A first name byte at or below a space gives the "names no caller" text, otherwise the record
  // field gives "no user record"; each case exits with code 0 and deletes both working copies.
  for (const Case& c : cases) {
    std::string sys(128, ' ');
    sys.replace(18, 5, "Local");
    sys[23] = c.record[0];
    sys[24] = c.record[1];
    sys[84] = c.nameFirst;
    WriteFile("sales.sys", sys);
    WriteFile("$DOOR.BAT", "rem");
    WriteFile("sales.dat", "dat");
    door.RunMode = c.runMode;
    door.DoorBatPath = dir + "/$DOOR.BAT";
    door.WorkingCopies = {"sales.sys", "sales.dat"};
    EXPECT_EXIT(ReadPcbSys("sales.sys"), testing::ExitedWithCode(0),
                c.nameFirst <= ' ' ? "Invalid PCBOARD.SYS!\nPCBOARD.SYS as copied to sales.sys names no caller"
                                   : "Invalid PCBOARD.SYS!\nPCBOARD.SYS as copied to sales.sys has no user record")
        << c.runMode;
    // Run modes '-', 'N' and 'R' delete the door batch file; 'G' and 'X' leave it.
    EXPECT_EQ(!FileExists("$DOOR.BAT"), c.batDeleted) << c.runMode;
    EXPECT_FALSE(FileExists("sales.sys"));
    EXPECT_FALSE(FileExists("sales.dat"));
  }
}

TEST_F(BoardFilesDeathTest, MissingPcbSysIsFatal) {
  // Unlike a rejected PCBOARD.SYS, a missing one exits with 99 and logs a "Can't open" line naming
  // the path.
  EXPECT_EXIT(ReadPcbSys(dir + "/sales.sys"), testing::ExitedWithCode(99), "");
  EXPECT_NE(ReadFile("$door.err").find(" Error: Can't open: " + dir + "/sales.sys"), std::string::npos);
}

TEST_F(BoardFilesTest, LoadUserExpiryRule) {
  struct Case {
    bool subscription;
    const char* expires;
    int level;
  } cases[] = {
      {true, "000000", 20}, {true, "260314", 5}, {true, "260315", 20},
      {false, "260314", 20}, {true, "251231", 5},
  };
  // Record 2 is loaded. An all-zero date never expires, an expiry before today's date drops
  // SecurityLevel to ExpiredLevel, today itself does not, and without SubscriptionMode the date is
  // ignored.
  for (const Case& c : cases) {
    std::string record = UserRecordBytes(' ');
    record[users::SecurityLevel] = 20;
    record[users::ExpiredLevel] = 5;
    record.replace(users::ExpirationDate, 6, c.expires);
    WriteFile("USERS", UserRecordBytes('1') + record);
    door.Board.SubscriptionMode = c.subscription;
    SetRecordNumber(2);
    // The full name comes from PcbSys, not from the user record.
    std::memcpy(door.PcbSys.data() + pcbsys::FullName, "JANE ROE", 8);
    LoadUser("1");
    EXPECT_EQ(door.SecurityLevel, c.level) << c.expires;
    EXPECT_EQ(door.FullName, "JANE ROE");
    EXPECT_EQ(door.UserRecord[0], ' ');  // record 2, not record 1
  }
}

TEST_F(BoardFilesDeathTest, UserRecordOutsideTheFileIsFatal) {
  WriteFile("USERS", UserRecordBytes('A') + UserRecordBytes('B'));
  // Record 3 lies past the end of a two-record file and 0 and -5 before the first, so each exits
  // with 99.
  for (int16_t number : {3, 0, -5}) {
    SetRecordNumber(number);
    EXPECT_EXIT(LoadUser("1"), testing::ExitedWithCode(99), "") << number;
  }
  EXPECT_NE(ReadFile("$door.err").find(" Error: Error reading USER record"), std::string::npos);
  // With the file gone even a valid number fails, now at the open rather than the read.
  std::remove("USERS");
  SetRecordNumber(1);
  EXPECT_EXIT(LoadUser("1"), testing::ExitedWithCode(99), "");
  EXPECT_NE(ReadFile("$door.err").find(" Error: Can't open: " + dir + "/USERS"), std::string::npos);
}

TEST_F(BoardFilesTest, RollUserDate) {
  uint8_t* user = door.UserRecord.data();
  std::memcpy(user + users::DateLastOn, "260314", 6);
  SetInt16(user, users::MinutesToday, 42);
  // DateLastOn is not today, so the roll sets it to today and zeroes MinutesToday; a second roll
  // on the same day keeps the minutes.
  RollUserDate();
  EXPECT_EQ(GetText(user, users::DateLastOn, 6), "260315");
  EXPECT_EQ(GetInt16(user, users::MinutesToday), 0);
  SetInt16(user, users::MinutesToday, 42);
  RollUserDate();
  EXPECT_EQ(GetInt16(user, users::MinutesToday), 42);
}

TEST_F(BoardFilesTest, SaveUserWritesTheRecordAndResetsAHighConference) {
  struct Case {
    uint8_t conference;
    uint8_t expected;
  } cases[] = {{40, 0}, {39, 39}, {0, 0}};
  // A last conference of 40 is reset to 0 in both the saved record and PcbSys, while 39 and 0 are
  // kept.
  for (const Case& c : cases) {
    WriteFile("USERS", UserRecordBytes('A') + UserRecordBytes('B') + UserRecordBytes('C'));
    SetRecordNumber(2);
    door.UserRecord.fill('Z');
    door.UserRecord[users::LastConference] = c.conference;
    door.PcbSys[pcbsys::Conference] = c.conference;
    SaveUser("1");
    std::string users = ReadFile("USERS");
    // Only bytes 400 to 799, record 2, are rewritten; records 1 and 3 and the 1200-byte length
    // stay.
    ASSERT_EQ(users.size(), 1200u);
    EXPECT_EQ(users.substr(0, 400), UserRecordBytes('A'));
    EXPECT_EQ(users.substr(800), UserRecordBytes('C'));
    EXPECT_EQ(users[400], 'Z');
    EXPECT_EQ(static_cast<uint8_t>(users[400 + users::LastConference]), c.expected);
    EXPECT_EQ(door.PcbSys[pcbsys::Conference], c.expected);
  }
}

TEST_F(BoardFilesTest, RecordLockedByAnotherNodeIsReportedAndTheWriteGoesOn) {
  WriteFile("USERS", UserRecordBytes('A') + UserRecordBytes('B'));
  // This second descriptor stands for another node and holds the lock on bytes 400 to 799, record
  // 2.
  int other = open("USERS", O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(TryLockRegion(other, 400, 400, true));
  door.UserRecord.fill('Z');

  WriteUserRecord(door.UserRecord.data(), 1);  // another record: no wait, no report
  EXPECT_FALSE(ScreenShows("locked"));
  // The locked record gets the notice but is still written, as the file reading back all Z shows.
  WriteUserRecord(door.UserRecord.data(), 2);
  EXPECT_TRUE(ScreenShows("USERS record 2 is locked by another node"));
  EXPECT_EQ(ReadFile("USERS"), std::string(800, 'Z'));
  close(other);
}

TEST_F(BoardFilesTest, ClearAndWritePcbSys) {
  door.PcbSysPath = dir + "/PCBOARD.SYS";
  for (int i = 0; i < 128; i++) door.PcbSys[i] = static_cast<uint8_t>('A' + i % 26);
  WritePcbSys();
  std::string whole(door.PcbSys.begin(), door.PcbSys.end());
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), whole);
  // ClearPcbSys keeps the first nine bytes and blanks the other 119 on disk.
  ClearPcbSys();
  EXPECT_EQ(ReadFile("PCBOARD.SYS"), whole.substr(0, 9) + std::string(119, ' '));
}

TEST_F(BoardFilesTest, FieldOperations) {
  uint8_t field[8];
  // PutField cuts text longer than the width and pads shorter text with spaces.
  PutField(field, "ABCDEFGHIJ", 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 6), "ABCDEF");
  PutField(field, "AB", 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 6), "AB    ");
  // Low byte first: -2 is stored as FE FF.
  SetInt16(field, 0, -2);
  EXPECT_EQ(field[0], 0xFE);
  EXPECT_EQ(field[1], 0xFF);
  EXPECT_EQ(GetInt16(field, 0), -2);
  // PcbDateText turns a yymmdd string into mm-dd-yy.
  EXPECT_EQ(PcbDateText("940314"), "03-14-94");
  EXPECT_EQ(TodayDate(), "260315");
  const uint8_t twoK[8] = {0, 0, 0, 0, 0, 0, 0, 0x8C};  // 2048
  EXPECT_EQ(KText(twoK), "2");
}

}  // namespace
