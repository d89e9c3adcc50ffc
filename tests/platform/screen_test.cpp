/*
 * Checks single screen operations on a fresh screen: text stores cut at column 80, row text
 * without trailing blanks, scrolls confined to their rectangle, cursor clamping, and the layout of
 * the dump file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/door_test.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

using ScreenTest = DoorTest;

TEST_F(ScreenTest, RowTextDropsOnlyTrailingBlanks) {
  ScreenPutText(3, 2, " a  b ", 6, 0x1E);
  // The text starts at column 3, so two blanks lead it and its own trailing blank is dropped; an
  // untouched cell keeps attribute 0x07.
  EXPECT_EQ(ScreenRowText(2), "   a  b");
  EXPECT_EQ(ScreenAttr(3, 2), 0x1E);
  EXPECT_EQ(ScreenAttr(9, 2), 0x07);
  // Rows outside 1 to 25 read as empty.
  EXPECT_EQ(ScreenRowText(0), "");
  EXPECT_EQ(ScreenRowText(26), "");
}

TEST_F(ScreenTest, PutTextIsCutAtColumn80) {
  ScreenPutText(78, 1, "ABCDE", 5, 0x07);
  EXPECT_EQ(ScreenRowText(1), std::string(77, ' ') + "ABC");
  EXPECT_EQ(ScreenRowText(2), "");
}

TEST_F(ScreenTest, ScrollMovesOnlyTheRectangle) {
  for (int row = 1; row <= 5; ++row) {
    std::string text = "row" + std::to_string(row) + "...............";
    ScreenPutText(1, row, text.data(), static_cast<int>(text.size()), 0x07);
  }
  ScreenScrollUp(1, 2, 10, 4, 1, 0x4F);
  EXPECT_EQ(ScreenRowText(1), "row1...............");
  EXPECT_EQ(ScreenRowText(2), "row3...............");  // columns 11.. stay
  EXPECT_EQ(ScreenRowText(3), "row4...............");
  // Columns 1 to 10 of row 4 are blanked in 0x4F, while columns 11 onward keep their dots.
  EXPECT_EQ(ScreenRowText(4), "          .........");
  EXPECT_EQ(ScreenAttr(10, 4), 0x4F);
  EXPECT_EQ(ScreenAttr(11, 4), 0x07);
  EXPECT_EQ(ScreenRowText(5), "row5...............");

  ScreenScrollUp(1, 1, 80, 5, 0, 0x07);  // 0 lines blanks the rectangle
  for (int row = 1; row <= 5; ++row) EXPECT_EQ(ScreenRowText(row), "") << row;
}

TEST_F(ScreenTest, CursorStaysOnTheScreen) {
  // Each case gives the asked column and row, then the clamped result; for example, 81,26 becomes
  // 80,25.
  const int cases[][4] = {{0, 0, 1, 1}, {81, 26, 80, 25}, {40, 12, 40, 12}, {-5, 30, 1, 25}};
  for (const auto& c : cases) {
    ScreenSetCursor(c[0], c[1]);
    EXPECT_EQ(ScreenCursorX(), c[2]);
    EXPECT_EQ(ScreenCursorY(), c[3]);
  }
}

TEST_F(ScreenTest, DumpHoldsCharactersThenAttributes) {
  ScreenPutText(1, 1, "Hi\xB0", 3, 0x1F);
  ScreenPutText(80, 25, "z", 1, 0x8C);
  setenv("KORVA_SCREEN_DUMP", (dir + "/screen.txt").c_str(), 1);
  InitScreenDump();
  WriteScreenDump();
  unsetenv("KORVA_SCREEN_DUMP");
  InitScreenDump();

  std::string dump = ReadFile("screen.txt");
  // The dump is 25 character rows of 80 plus a newline, then 25 attribute rows of 80 two-digit hex
  // values plus a newline.
  ASSERT_EQ(dump.size(), 25u * 81 + 25u * 161);
  EXPECT_EQ(dump.substr(0, 81), "Hi\xB0" + std::string(77, ' ') + "\n");
  EXPECT_EQ(dump.substr(24 * 81, 81), std::string(79, ' ') + "z\n");
  const size_t attrs = 25 * 81;
  EXPECT_EQ(dump.substr(attrs, 10), "1F1F1F0707");
  EXPECT_EQ(dump.substr(attrs + 160, 1), "\n");
  // Bytes 156 to 159 of the last attribute row hold columns 79 and 80, 07 and 8C, and byte 160 is
  // its newline.
  EXPECT_EQ(dump.substr(attrs + 24 * 161 + 156, 5), "078C\n");
}

}  // namespace
