/*
 * Checks how DisplayText and the calls around it send text to the caller and draw it on the local
 * screen. Long text near the bottom is cut into pieces for the local screen only, while the caller
 * gets it whole. Local keys read between pieces go into TypeAhead, or cancel the output through
 * LineCount. Other cases cover F9 off, an echoing driver, the bell, status rows, the 128-key
 * limit, line counting near the cancel value, and erasing a line with and without graphics.
 */
#include "callerio/output.h"

#include "callerio/call_fixture.h"
#include "callerio/color.h"
#include "platform/screen.h"

namespace {

using OutputTest = CallTest;

const std::string Forty = "0123456789abcdefghijABCDEFGHIJklmnopqrst";

// The keyboard is polled once per piece, so three waiting keys tell how many
// pieces the local screen got.
TEST_F(OutputTest, LongTextNearTheBottomIsSplitForTheLocalScreenOnly) {
  // From column 50 the first 31 characters fill the row to column 80 and the other 9 wrap to the
  // next row. Rows 1 and 20 get the text in one piece; rows 21 to 25 get it in pieces.
  struct Case {
    int row;
    bool split;
  } cases[] = {{1, false}, {20, false}, {21, true}, {23, true}, {24, true}, {25, true}};
  GoRemote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    door.TypeAhead.clear();
    ResetLocalScreen();
    LeftoverKeys();
    PushLocalKeys("abc");
    LocalGotoXY(50, c.row);
    DisplayText(Forty);
    EXPECT_EQ(Sent(), Forty);
    // All three waiting keys moved means the text was drawn in pieces; only "a" moved means it was
    // drawn in one go.
    EXPECT_EQ(door.TypeAhead, c.split ? "abc" : "a");
    int firstRow = c.row == 25 ? 24 : c.row;  // the last row scrolls up
    EXPECT_EQ(ScreenRowText(firstRow).substr(49), Forty.substr(0, 31));
    EXPECT_EQ(ScreenRowText(firstRow + 1), Forty.substr(31));
  }
}

TEST_F(OutputTest, ShortAndEmptyTextsAreOnePiece) {
  for (const char* text : {"x", ""}) {
    door.TypeAhead.clear();
    LeftoverKeys();
    PushLocalKeys("abc");
    // Column 80 of row 25 is the last cell, yet a one-character or empty text still takes a single
    // poll.
    LocalGotoXY(80, 25);
    DisplayText(text);
    EXPECT_EQ(door.TypeAhead, "a");
  }
}

TEST_F(OutputTest, TextBeginningWithLineFeedShowsOnlyTheLineFeedLocally) {
  GoRemote();
  LocalGotoXY(5, 3);
  // The caller gets all six bytes, but only the line feed reaches the local screen: the cursor
  // goes from row 3 to row 4 and "Hello" is drawn on neither row.
  DisplayText("\nHello");
  EXPECT_EQ(Sent(), "\nHello");
  EXPECT_EQ(ScreenRowText(3), "");
  EXPECT_EQ(ScreenRowText(4), "");
  EXPECT_EQ(LocalWhereY(), 4);
}

// F9 off stops only the drawing on the sysop's terminal: the screen in
// memory stays what the caller sees, so F9 on shows it whole.
TEST_F(OutputTest, LocalDisplayOffStillReachesTheCallerAndTheScreen) {
  GoRemote();
  SetFlag(0, false);
  DisplayText("Hello");
  NewLine();
  const char block[] = "a listing line\r\n";
  // sizeof block - 1 leaves out the array's closing zero byte, so the 16 bytes of the line and its
  // CR LF go out.
  DisplayLines(block, sizeof block - 1, 1, true);
  EXPECT_EQ(Sent(), std::string("Hello\r\n") + block);
  EXPECT_EQ(ScreenRowText(1), "Hello");
  EXPECT_EQ(ScreenRowText(2), "a listing line");
}

TEST_F(OutputTest, EchoingDriverLeavesTheLocalScreenToItself) {
  // With LocalDisplay false nothing is drawn here, so row 1 stays empty.
  door.LocalDisplay = false;
  DisplayText("Hello");
  EXPECT_EQ(ScreenRowText(1), "");
}

TEST_F(OutputTest, BellReachesTheCallerWhateverTheAlarmFlag) {
  GoRemote();
  for (bool alarm : {true, false}) {
    // The caller gets the bell with the alarm flag on and off, and the local screen gets the X
    // both times, giving "XX" on row 1.
    SetFlag(6, alarm);
    DisplayText("\aX");
    EXPECT_EQ(Sent(), "\aX");
  }
  EXPECT_EQ(ScreenRowText(1), "XX");
}

// Output that finds the cursor on a status row scrolls the window above them.
TEST_F(OutputTest, StatusRowsStayWhenTheCursorIsBelowTheWindow) {
  // Row 24 holds a status text and the window ends at row 23. Output that finds the cursor on row
  // 24 scrolls rows 1 to 23 up, so "first" goes, "Hi" lands on row 23 and "status" stays.
  ScreenPutText(1, 1, "first", 5, 7);
  ScreenPutText(1, 24, "status", 6, 0x70);
  door.StatusLines = true;
  SetWindowBottom(23);
  LocalGotoXY(1, 24);
  DisplayText("Hi");
  EXPECT_EQ(ScreenRowText(23), "Hi");
  EXPECT_EQ(ScreenRowText(24), "status");
  EXPECT_EQ(ScreenRowText(1), "");
}

TEST_F(OutputTest, LocalKeysDuringOutput) {
  // "q" is kept as type-ahead with LineCount unchanged. Ctrl-K replaces the type-ahead with a CR
  // and sets LineCount to 2000. "\xe3" leaves the type-ahead empty.
  struct Case {
    std::string key;
    std::string typeAhead;
    int16_t lineCount;
  } cases[] = {
      {"q", "q", 5},
      {"\x0b", "\r", 2000},  // Ctrl-K cancels the output
      {"\xe3", "", 5},
  };
  for (const Case& c : cases) {
    door.TypeAhead.clear();
    door.LineCount = 5;
    PushLocalKeys(c.key);
    DisplayText("x");
    EXPECT_EQ(door.TypeAhead, c.typeAhead);
    EXPECT_EQ(door.LineCount, c.lineCount);
  }
}

TEST_F(OutputTest, TypeAheadHoldsAtMost128Keys) {
  // 127 waiting keys plus "b" from the first call make 128, so the second call's "c" finds no room
  // and is dropped.
  door.TypeAhead = std::string(127, 'a');
  PushLocalKeys("bc");
  DisplayText("x");
  DisplayText("x");
  EXPECT_EQ(door.TypeAhead, std::string(127, 'a') + "b");
}

TEST_F(OutputTest, NewLineCountsTheLine) {
  GoRemote();
  door.LineCount = 7;
  // DisplayLine sends the text and CR LF, counts one line (7 to 8), and leaves the local cursor at
  // column 1 of row 2.
  DisplayLine("done");
  EXPECT_EQ(Sent(), "done\r\n");
  EXPECT_EQ(door.LineCount, 8);
  EXPECT_EQ(LocalWhereY(), 2);
  EXPECT_EQ(LocalWhereX(), 1);
}

// Only a cancel makes the count 2000 or more; lines alone stop just below.
TEST_F(OutputTest, LongOutputWithoutQuestionsIsNeverTakenForACancel) {
  // Two new lines from 1997 reach 1999, and from 1998 or 1999 the count stays at 1999. From 2000,
  // a cancel, it keeps counting to 2002, and a large negative count climbs by two.
  struct Case {
    int16_t before, after;
  } cases[] = {{1997, 1999}, {1998, 1999}, {1999, 1999}, {2000, 2002}, {-30000, -29998}};
  for (const Case& c : cases) {
    door.LineCount = c.before;
    NewLine();
    NewLine();
    EXPECT_EQ(door.LineCount, c.after) << c.before;
  }
}

TEST_F(OutputTest, EraseLineAndSpaces) {
  GoRemote();
  // Without graphics a 30-wide line is overwritten with 30 spaces between two CRs. With graphics
  // it is cleared with an erase-to-end sequence, followed by a colour reset only when
  // LastColorCode is not already that reset.
  struct Case {
    bool graphics;
    std::string lastColor;
    std::string sent;
  } cases[] = {
      {false, "none", "\r" + std::string(30, ' ') + "\r"},
      {true, "none", "\r\x1b[K\x1b[0m"},
      {true, "\x1b[0m", "\r\x1b[K"},
  };
  for (const Case& c : cases) {
    door.GraphicsMode = c.graphics;
    door.LastColorCode = c.lastColor;
    EraseLine(30);
    EXPECT_EQ(Sent(), c.sent);
  }
  // DisplaySpaces(0) sends nothing, so the single space and the three make four.
  DisplaySpaces(0);
  DisplaySpace();
  DisplaySpaces(3);
  EXPECT_EQ(Sent(), "    ");
}

}  // namespace
