/*
 * Checks the local console: ConsoleWrite and DosOutWrite share one cursor on the local screen,
 * control bytes move it without drawing, text takes door.LocalAttr, and a wrap or line feed on the
 * window's last row scrolls only the rows down to WindowBottom. The last two tests read keys,
 * where an extended key comes back as a zero and then its scan code held in door.PendingScan.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/door_test.h"
#include "drivers/console.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

using ConsoleTest = DoorTest;

TEST_F(ConsoleTest, TabAndBackspaceMoveTheColumn) {
  struct Case {
    int from;
    std::string bytes;
    int to;
  };
  // Tab goes to the next multiple of 8 past the column, capped at 80: 1 goes to 8, 9 to 16, 79 to
  // 80, and 80 stays. Backspace stops at column 1, and carriage return goes to column 1.
  const Case cases[] = {
      {1, "\t", 8}, {8, "\t", 16}, {9, "\t", 16}, {79, "\t", 80}, {80, "\t", 80},
      {5, "\b", 4}, {1, "\b", 1}, {40, "\r", 1},
  };
  for (const Case& c : cases) {
    LocalGotoXY(c.from, 3);
    ConsoleWrite(c.bytes);
    EXPECT_EQ(LocalWhereX(), c.to) << "from " << c.from << " byte " << int(c.bytes[0]);
    EXPECT_EQ(LocalWhereY(), 3);
  }
  EXPECT_EQ(ScreenRowText(3), "");  // control bytes draw nothing
}

TEST_F(ConsoleTest, CharactersTakeLocalAttr) {
  door.LocalAttr = 0x1E;
  LocalGotoXY(10, 4);
  ConsoleWrite("ok");
  EXPECT_EQ(ScreenRowText(4), std::string(9, ' ') + "ok");
  EXPECT_EQ(ScreenAttr(10, 4), 0x1E);
  EXPECT_EQ(ScreenAttr(12, 4), 0x07);
  EXPECT_EQ(LocalWhereX(), 12);
}

// Row 24 lies below the window, so the wrap after the 80th 'w' scrolls only rows 1 to 23 up one:
// the full row lands on 22, row 23 comes in blank, and the status row keeps its text and
// attribute.
TEST_F(ConsoleTest, WrapOnTheWindowsLastRowScrollsOnlyTheWindow) {
  SetWindowBottom(23);
  ScreenPutText(1, 24, "status", 6, 0x70);
  LocalGotoXY(1, 1);
  ConsoleWrite("first");
  LocalGotoXY(1, 23);
  ConsoleWrite(std::string(80, 'w'));
  EXPECT_EQ(LocalWhereX(), 1);
  EXPECT_EQ(LocalWhereY(), 23);
  EXPECT_EQ(ScreenRowText(22), std::string(80, 'w'));
  EXPECT_EQ(ScreenRowText(23), "");
  EXPECT_EQ(ScreenRowText(1), "");  // "first" scrolled away
  EXPECT_EQ(ScreenRowText(24), "status");
  EXPECT_EQ(ScreenAttr(1, 24), 0x70);
}

TEST_F(ConsoleTest, WrapAboveTheWindowsLastRowMovesDown) {
  SetWindowBottom(23);
  LocalGotoXY(1, 5);
  ConsoleWrite(std::string(80, 'a') + "b");
  EXPECT_EQ(ScreenRowText(5), std::string(80, 'a'));
  EXPECT_EQ(ScreenRowText(6), "b");
  EXPECT_EQ(LocalWhereX(), 2);
  EXPECT_EQ(LocalWhereY(), 6);
}

TEST_F(ConsoleTest, LineFeedMovesDownOrScrollsAtWindowBottom) {
  SetWindowBottom(23);
  door.LocalAttr = 0x1F;
  LocalGotoXY(7, 10);
  ConsoleWrite("keep");
  LocalGotoXY(7, 22);
  ConsoleWrite("\n");
  EXPECT_EQ(LocalWhereY(), 23);
  EXPECT_EQ(LocalWhereX(), 7);  // a line feed keeps the column
  EXPECT_EQ(ScreenRowText(10), "      keep");

  ConsoleWrite("\n");  // on WindowBottom: rows 1..23 scroll, the cursor stays
  EXPECT_EQ(LocalWhereY(), 23);
  EXPECT_EQ(ScreenRowText(9), "      keep");
  // The row brought in by the scroll takes LocalAttr, while row 24 outside the window keeps 0x07.
  EXPECT_EQ(ScreenAttr(1, 23), 0x1F);
  EXPECT_EQ(ScreenAttr(1, 24), 0x07);
}

TEST_F(ConsoleTest, LineFeedOnTheLastScreenRowBelowTheWindowStaysOnScreen) {
  SetWindowBottom(23);
  ScreenPutText(1, 1, "top", 3, 0x07);
  LocalGotoXY(1, 25);
  ConsoleWrite("\n\n");
  EXPECT_EQ(LocalWhereY(), 25);
  EXPECT_EQ(ScreenRowText(1), "top");
}

TEST_F(ConsoleTest, BellIsNotDrawn) {
  LocalGotoXY(3, 3);
  ConsoleWrite("\a");
  DosOutWrite("\a");
  EXPECT_EQ(ScreenRowText(3), "");
  EXPECT_EQ(LocalWhereX(), 3);
}

TEST_F(ConsoleTest, ClearsUseLocalAttrAndTheWholeScreen) {
  SetWindowBottom(23);
  ScreenPutText(1, 25, "status", 6, 0x70);
  ScreenPutText(1, 2, "abcdef", 6, 0x07);
  door.LocalAttr = 0x4E;
  LocalGotoXY(3, 2);
  LocalClearEol();
  EXPECT_EQ(ScreenRowText(2), "ab");
  EXPECT_EQ(ScreenAttr(3, 2), 0x4E);
  EXPECT_EQ(ScreenAttr(2, 2), 0x07);
  EXPECT_EQ(LocalWhereX(), 3);

  LocalClearScreen();
  EXPECT_EQ(ScreenRowText(25), "");
  // The clear covers row 25 too, although WindowBottom is 23.
  EXPECT_EQ(ScreenAttr(80, 25), 0x4E);
  EXPECT_EQ(LocalWhereX(), 1);
  EXPECT_EQ(LocalWhereY(), 1);
}

TEST_F(ConsoleTest, ConsoleAndDosOutShareTheCursor) {
  DosOutWrite("\x1b[1;32mabc\r");
  ConsoleWrite("\n");
  DosOutWrite("def");
  EXPECT_EQ(ScreenRowText(1), "abc");
  EXPECT_EQ(ScreenRowText(2), "def");
  // The attribute set by the escape sequence in the first DosOutWrite still holds for the later
  // one, after ConsoleWrite has moved the cursor to row 2.
  EXPECT_EQ(ScreenAttr(1, 2), 0x0A);
}

TEST_F(ConsoleTest, ExtendedKeyIsReadAsZeroThenItsScanCode) {
  EXPECT_FALSE(LocalKeyPressed());
  PushLocalKeys(std::string("\0\x44q", 3));
  EXPECT_TRUE(LocalKeyPressed());
  // The zero byte is returned first and the scan code is kept in door.PendingScan; the next read
  // returns that code (0x44 is 68) and clears it.
  EXPECT_EQ(LocalReadKey(), 0);
  EXPECT_EQ(door.PendingScan, 0x44);
  EXPECT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 68);
  EXPECT_EQ(door.PendingScan, 0);
  EXPECT_EQ(LocalReadKey(), 'q');
  EXPECT_FALSE(LocalKeyPressed());
}

TEST_F(ConsoleTest, PendingScanAloneCountsAsAKey) {
  door.PendingScan = 0x3B;
  EXPECT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 0x3B);
  EXPECT_FALSE(LocalKeyPressed());
}

}  // namespace
