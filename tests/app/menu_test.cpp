/*
 * Tests MainMenu and KorvaMain with keys pushed on the local keyboard. The fixture fills the
 * PcbSys record with blanks, turns the local display on and points the configuration at a one-line
 * menu screen. Screen rows and attribute bytes are then checked after the menu ends.
 */
#include "app/menu.h"

#include "common/door_test.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

class MenuTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    door.PcbSys[0] = '-';
    door.PcbSys[1] = '1';
    WriteFile("MENU.SCR", "THE SYSOP'S MENU SCREEN\r\n");
    door.Config.MenuScreen = "MENU.SCR";
  }
};

TEST_F(MenuTest, MenuIsDrawnOverTheScreenFileAndQEndsIt) {
  door.CommandLine = "LEFT OVER";
  PushLocalKeys("xzD\r\x1bQ");  // D with nothing to download comes back to the menu
  MainMenu();
  EXPECT_TRUE(door.CommandLine.empty());
  EXPECT_EQ(ScreenRowText(1), "THE SYSOP'S MENU SCREEN");
  struct Row {
    int row;
    const char* text;
  } rows[] = {{15, "     F)iles Menu"}, {16, "     D)ownload file(s)"}, {17, "     T)ext Search"},
              {18, "     R)equest a Volume"}, {19, "     Q)uit"}};
  // Each option's key letter at column 6 is bright white (0x0F) and its text from column 8 bright
  // cyan (0x0B).
  for (const Row& r : rows) {
    EXPECT_EQ(ScreenRowText(r.row), r.text);
    EXPECT_EQ(ScreenAttr(6, r.row), 0x0F);
    EXPECT_EQ(ScreenAttr(8, r.row), 0x0B);
  }
  EXPECT_EQ(ScreenRowText(23), std::string(23, ' ') + "The On-Line Korva Door Ver. 1.0.");
  // The title line is drawn in dark grey (0x08).
  EXPECT_EQ(ScreenAttr(24, 23), 0x08);
  EXPECT_EQ(ScreenRowText(22), "");  // the prompt is wiped once a key is taken
  EXPECT_FALSE(LocalKeyQueued(true));  // every key was read, Q last
}

TEST_F(MenuTest, EndedCallLeavesTheMenuWithoutAnAction) {
  door.CallEnded = true;
  PushLocalKeys("F");
  MainMenu();
  // The output took the key in ahead; no prompt ever read it.
  EXPECT_EQ(door.TypeAhead + (LocalKeyQueued(true) ? "F" : ""), "F");
  EXPECT_EQ(ScreenRowText(15), "     F)iles Menu");
}

using MenuDeathTest = DoorTest;

TEST_F(MenuDeathTest, IndexModeInAnyCaseBuildsTheIndexAndEnds) {
  WriteFile("one.lst", "ONE.ZIP      100  01-02-93  A file\r\n");
  WriteFile("VOL.LST", "001/tapes/one\r\none.lst\r\n");
  for (const char* mode : {"/NDX", "/ndx", "/Ndx"}) {
    // The index is removed first so each mode's size check sees only its own run.
    std::remove("KORVA.NDX");
    EXPECT_EXIT(KorvaMain({mode, "KORVA.NDX", "VOL.LST"}), testing::ExitedWithCode(0), "") << mode;
    EXPECT_EQ(ReadFile("KORVA.NDX").size(), 98u) << mode;
  }
  // Index mode ends without writing these two files.
  EXPECT_FALSE(FileExists("sales.sys"));
  EXPECT_FALSE(FileExists("$door.err"));
}

}  // namespace
