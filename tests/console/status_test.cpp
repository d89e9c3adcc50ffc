/*
 * Tests the sysop's two status rows (24 and 25) and the sysop function keys. UpdateStatusLine
 * draws page 0, a summary of the caller, or pages 1 to 3. GetKey handles extended local keys as
 * sysop commands and returns NoKey. StatusLineOn and StatusLineOff reserve or free the bottom rows
 * by moving door.WindowBottom. SetUpCaller writes known values into door.PcbSys and
 * door.UserRecord at their offsets, so each expected row can be built column by column.
 */
#include "console/status.h"

#include <functional>

#include "callerio/call_fixture.h"
#include "callerio/input.h"
#include "kit/boardfiles.h"
#include "platform/screen.h"
#include "support/strings.h"

namespace {

class StatusTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    SetUpCaller();
  }

  // This is called from SetUp and again after each reset in SysopKeys, so every case starts from
  // the same caller.
  void SetUpCaller() {
    SetCallFlags();
    door.ConnectSpeed = "14400";
    door.PcbSys[pcbsys::ErrorCorrecting] = '-';
    door.FullName = "JOHN DOE";
    door.ProgramName = "KORVA";
    SetFlag(pcbsys::PageBell, true);
    door.PcbSys[pcbsys::SysopNext] = 'X';
    Put(door.PcbSys.data(), pcbsys::LogonTime, "09:30");
    Put(door.UserRecord.data(), users::City, "OSLO" + std::string(20, ' '));
    Put(door.UserRecord.data(), users::Password, "SECRET      ");
    Put(door.UserRecord.data(), users::BusinessPhone, "555-0100     ");
    Put(door.UserRecord.data(), users::HomePhone, "555-0199     ");
    Put(door.UserRecord.data(), users::ExpirationDate, "000000");
    Put(door.UserRecord.data(), users::Comment1, std::string(30, 'a'));
    Put(door.UserRecord.data(), users::Comment2, std::string(30, 'b'));
    Put(door.UserRecord.data(), users::DateLastOn, "260301");
    SetInt16(door.UserRecord.data(), users::TimesOn, 12);
    door.UserRecord[users::LastConference] = 3;
    SetInt16(door.UserRecord.data(), users::Uploads, 4);
    SetInt16(door.UserRecord.data(), users::Downloads, 7);
    door.SecurityLevel = 20;
    door.Board.SysopMacros[3] = "HELLO";
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 9 * 60 + 30);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
  }

  // Put copies raw bytes with no terminator, so callers pad text to the field width themselves.
  static void Put(uint8_t* record, int offset, const std::string& text) {
    std::copy(text.begin(), text.end(), record + offset);
  }

  // A row as expected: pieces placed at their columns, trailing blanks removed.
  static std::string Row(std::initializer_list<std::pair<int, std::string>> pieces) {
    // Columns are 1-based: {62, "KORVA"} fills indices 61 to 65 of an 80-blank row, and trailing
    // blanks are then trimmed.
    std::string row(80, ' ');
    for (const auto& [column, text] : pieces) row.replace(column - 1, text.size(), text);
    TrimRight(row);
    return row;
  }

  // An extended key arrives as a 0 byte followed by the scan code. Sysop keys are handled inside
  // GetKey, which then returns NoKey.
  static void Press(uint8_t scan) {
    PushLocalKeys(std::string(1, '\0') + static_cast<char>(scan));
    EXPECT_EQ(GetKey(), NoKey);
  }
};

// The date "260301" is shown as 03-01-26, and Sec3=20 joins the last conference with the security
// level. The rows use reverse video (0x70), and column 73 holds the sysop-next letter 'X', which
// blinks (0xF0). The cursor returns to where it was, and the window ends at row 23.
TEST_F(StatusTest, SummaryPage) {
  LocalGotoXY(10, 5);
  UpdateStatusLine(0);
  EXPECT_EQ(ScreenRowText(24),
            Row({{1, " (14400G) JOHN DOE - OSLO"}, {62, "KORVA 09:30X10:00"}}));
  EXPECT_EQ(ScreenRowText(25),
            Row({{1, " (03-01-26)  #On=12  Sec3=20  Up=4/0k  Dn=7/0k  (BA)"},
                 {66, "0 (Home)=Help"}}));
  EXPECT_EQ(ScreenAttr(2, 24), 0x70);
  EXPECT_EQ(ScreenAttr(73, 24), 0xF0);  // the sysop-next letter blinks
  EXPECT_EQ(ScreenAttr(74, 24), 0x70);
  EXPECT_EQ(ScreenAttr(79, 25), 0x70);
  EXPECT_EQ(LocalWhereX(), 10);
  EXPECT_EQ(LocalWhereY(), 5);
  EXPECT_EQ(door.WindowBottom, 23);
  EXPECT_TRUE(door.StatusLines);
  EXPECT_EQ(door.LocalAttr, 0x0F);
}

// With security level 0, row 25 drops the date and counts and keeps only the flags, the printer
// 'P' and the mode '7'. A multi-node board puts the node number in column 1 in plain white (0x0F).
TEST_F(StatusTest, SummaryWithoutSecurityLevelAndOnAMultiNodeBoard) {
  door.SecurityLevel = 0;
  door.Board.MultiNode = true;
  door.Board.NodeNumber = "2";
  door.PrinterEcho = true;
  door.StatusMode = '7';
  UpdateStatusLine(0);
  EXPECT_EQ(ScreenRowText(24).substr(0, 11), "2 (14400G) ");
  EXPECT_EQ(ScreenAttr(2, 24), 0x0F);
  EXPECT_EQ(ScreenAttr(3, 24), 0x70);
  EXPECT_EQ(ScreenRowText(25), Row({{1, "  (BA)P"}, {66, "7 (Home)=Help"}}));
}

// Page 1 lists the keys, page 2 a ruler for conference areas, and page 3 the phones, expiration
// date, a masked password and both comments.
TEST_F(StatusTest, OtherPages) {
  struct Case {
    int page;
    std::string row24, row25;
  } cases[] = {
      {1,
       "  Alt-  N=Next  X=Exit  F=File-Out  I=File-In  P=Prt-On   \x18\x19=+/-5min  v3.0",
       "  F3=Print   F4=Page   F5=Shell   F7=Alarm   F8=Logoff   F9=Display  F10=Chat"},
      {2, "       M.........1.........2.........3.........4.........5.........6.........",
       " Areas:"},
      {3, "  555-0100      /  555-0199       E/D: 000000  P/W: ************",
       "  C1: " + std::string(30, 'a') + "   C2: " + std::string(30, 'b')},
  };
  for (const Case& c : cases) {
    UpdateStatusLine(c.page);
    EXPECT_EQ(ScreenRowText(24), c.row24) << c.page;
    EXPECT_EQ(ScreenRowText(25), c.row25) << c.page;
  }
}

TEST_F(StatusTest, StatusRowsNeverScrollTheScreen) {
  ScreenPutText(1, 1, "top", 3, 7);
  // The extreme counters and sizes must still fit. Row 1 is untouched, and column 80 of row 25
  // stays blank, because writing it could scroll the screen.
  uint8_t big[8] = {0, 0, 0, 0, 0, 0, 0, 0x9F};  // 2^30 bytes
  std::copy(big, big + 8, door.UserRecord.begin() + users::BytesUploaded);
  std::copy(big, big + 8, door.UserRecord.begin() + users::BytesDownloaded);
  SetInt16(door.UserRecord.data(), users::TimesOn, 32767);
  SetInt16(door.UserRecord.data(), users::Uploads, 32767);
  SetInt16(door.UserRecord.data(), users::Downloads, 32767);
  door.UserRecord[users::LastConference] = 255;
  door.SecurityLevel = 255;
  SetFlag(pcbsys::Printer, true);
  door.PrinterEcho = true;
  door.DebugLogging = true;
  UpdateStatusLine(0);
  EXPECT_EQ(ScreenRowText(1), "top");
  EXPECT_EQ(ScreenRowText(24).substr(0, 10), " (14400G) ");
  EXPECT_EQ(ScreenRowText(25).substr(0, 23), " (03-01-26)  #On=32767 ");
  EXPECT_EQ(ScreenChar(80, 25), ' ');
}

// A cursor left on a status row comes back to row 23 in the same column, just above the rows.
TEST_F(StatusTest, CursorOnTheStatusRowsComesBackAboveThem) {
  LocalGotoXY(10, 25);
  UpdateStatusLine(0);
  EXPECT_EQ(LocalWhereX(), 10);
  EXPECT_EQ(LocalWhereY(), 23);
}

// F9 only stops the drawing on the sysop's terminal (tests/e2e): the screen
// and its status rows stay as they are.
TEST_F(StatusTest, LocalDisplayOffKeepsTheScreen) {
  ScreenPutText(1, 3, "text", 4, 7);
  LocalGotoXY(10, 5);
  Press(0x43);  // F9
  // F9 sets PcbSys[0] to a blank; the screen contents and cursor are left as they were.
  EXPECT_EQ(door.PcbSys[0], ' ');
  EXPECT_EQ(ScreenRowText(3), "text");
  EXPECT_EQ(ScreenRowText(24).substr(0, 10), " (14400G) ");
  EXPECT_EQ(LocalWhereX(), 10);
  EXPECT_EQ(LocalWhereY(), 5);
}

// Each case resets modules and rebuilds the caller before pressing its scan codes. F3 toggles
// PcbSys[2..3] between "-1" and " 0". Alt-X toggles SysopNext between 'X' and a blank, while Alt-N
// sets it to 'N'. The arrows move TimeCredit by 5. Shift-F3 queues macro 3 with an Enter, and an
// empty macro queues only the Enter. Home shows page 1 until the next idle update, and F8 ends the
// call.
TEST_F(StatusTest, SysopKeys) {
  struct Case {
    const char* name;
    std::vector<uint8_t> scans;
    std::function<void()> check;
  } cases[] = {
      {"F3", {0x3D}, [] { EXPECT_EQ(std::string(door.PcbSys.begin() + 2, door.PcbSys.begin() + 4), "-1"); }},
      {"F3 twice", {0x3D, 0x3D}, [] { EXPECT_EQ(std::string(door.PcbSys.begin() + 2, door.PcbSys.begin() + 4), " 0"); }},
      {"F4", {0x3E}, [] { EXPECT_EQ(door.PcbSys[pcbsys::PageBell], ' '); }},
      {"F7", {0x41}, [] { EXPECT_EQ(door.PcbSys[pcbsys::CallerAlarm], ' '); }},
      {"Alt-X", {0x2D}, [] { EXPECT_EQ(door.PcbSys[pcbsys::SysopNext], ' '); }},
      {"Alt-X twice", {0x2D, 0x2D}, [] { EXPECT_EQ(door.PcbSys[pcbsys::SysopNext], 'X'); }},
      {"Alt-N", {0x31}, [] { EXPECT_EQ(door.PcbSys[pcbsys::SysopNext], 'N'); }},
      {"Alt-P", {0x19}, [] { EXPECT_TRUE(door.PrinterEcho); }},
      {"Up arrow", {0x48}, [] { EXPECT_EQ(GetInt16(door.PcbSys.data(), pcbsys::TimeCredit), 5); }},
      {"Down arrow twice", {0x50, 0x50}, [] { EXPECT_EQ(GetInt16(door.PcbSys.data(), pcbsys::TimeCredit), -10); }},
      {"Shift-F3", {0x56}, [] {
         EXPECT_EQ(door.TypeAhead, "HELLO\r");
         EXPECT_EQ(GetKey(), 'H');
       }},
      {"Shift-F10 with an empty macro", {0x5D}, [] { EXPECT_EQ(door.TypeAhead, "\r"); }},
      {"Ctrl-F1", {0x5E}, [] { EXPECT_EQ(door.TypeAhead, ""); }},
      {"Home", {0x47}, [] { EXPECT_EQ(ScreenRowText(24).substr(0, 8), "  Alt-  "); }},
      {"Home, then an idle update", {0x47}, [] {
         UpdateStatusLine(0);
         EXPECT_EQ(ScreenRowText(24).substr(0, 10), " (14400G) ");
       }},
      {"unknown key", {0x3B}, [] { EXPECT_EQ(ScreenRowText(24).substr(0, 10), " (14400G) "); }},
      {"F8", {0x42}, [] {
         EXPECT_TRUE(door.CallEnded);
         EXPECT_EQ(ScreenRowText(2), "Automatic Disconnect Completed!");
         EXPECT_EQ(GetKey(), CarrierLostKey);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAllModulesForTest();
    SetUpCaller();
    for (uint8_t scan : c.scans) Press(scan);
    c.check();
  }
}

// Scan 0x54 plays macro 1. A 200-key macro is cut to 128 keys, and no Enter is added after the
// cut.
TEST_F(StatusTest, MacroIsCutTo128Keys) {
  door.Board.SysopMacros[1] = std::string(200, 'm');
  Press(0x54);
  EXPECT_EQ(door.TypeAhead, std::string(128, 'm'));
}

// Scan 0x21 opens DebugLogName and turns logging on. With DebugLogging cleared but the file still
// open, a second press closes the handle and leaves logging off.
TEST_F(StatusTest, DebugLogKey) {
  door.DebugLogName = "DEBUG.OUT";
  Press(0x21);
  EXPECT_TRUE(door.DebugLogging);
  EXPECT_TRUE(FileExists("DEBUG.OUT"));
  door.DebugLogging = false;  // as while a question is on screen
  Press(0x21);
  EXPECT_FALSE(door.DebugLogging);
  EXPECT_EQ(door.DebugLogHandle, -1);
}

// ShowStatus with the mode already in force leaves page 1 on screen. A new mode is stored and
// drawn at column 66 of row 25.
TEST_F(StatusTest, ShowStatusRedrawsOnlyOnAChange) {
  UpdateStatusLine(1);
  ShowStatus('0');
  EXPECT_EQ(ScreenRowText(24).substr(0, 8), "  Alt-  ");
  ShowStatus('7');
  EXPECT_EQ(door.StatusMode, '7');
  EXPECT_EQ(ScreenChar(66, 25), '7');
}

TEST_F(StatusTest, StatusLinesOnAndOff) {
  LocalGotoXY(5, 25);
  ScreenPutText(1, 25, "last", 4, 7);
  // With the cursor on row 25, turning the rows on scrolls the screen up by two and puts the
  // cursor at column 1 of row 23.
  StatusLineOn();
  EXPECT_EQ(ScreenRowText(23), "last");  // scrolled up by two rows
  EXPECT_EQ(LocalWhereX(), 1);
  EXPECT_EQ(LocalWhereY(), 23);
  EXPECT_EQ(door.WindowBottom, 23);
  EXPECT_NE(ScreenRowText(24), "");

  // Turning them off blanks both rows and gives the window back its full 25 rows, leaving the
  // cursor on row 23.
  StatusLineOff();
  EXPECT_EQ(ScreenRowText(24), "");
  EXPECT_EQ(ScreenRowText(25), "");
  EXPECT_EQ(door.WindowBottom, 25);
  EXPECT_EQ(LocalWhereY(), 23);
  EXPECT_FALSE(door.StatusLines);
}

}  // namespace
