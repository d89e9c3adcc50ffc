/*
 * Checks the ANSI interpreter by writing byte strings through AnsiWrite and reading back screen
 * rows, cell attributes and the cursor position, with rows and columns counted from 1. The screen
 * and the interpreter both keep state between writes, so each case resets them first. Some tests
 * set door.WindowBottom so that scrolling stops above rows kept for status text. Further tests
 * split a sequence at every offset, feed random bytes and check only that the cursor stays on the
 * screen, and compare AnsiCarriageReturn with a CR byte written into a half-read sequence.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/door_test.h"
#include "platform/ansi.h"
#include "platform/screen.h"

namespace {

class AnsiTest : public DoorTest {
 protected:
  // One AnsiWrite call for the whole string, so embedded NUL or high bytes are passed as they are.
  void Write(const std::string& bytes) { AnsiWrite(bytes.data(), bytes.size()); }
};

// One input and what it must leave: the text of one row, the attribute of one cell on that row,
// and the cursor.
struct DrawCase {
  const char* name;
  std::string input;
  int row;            // a row to read back
  std::string text;   // its characters
  int column;         // a cell whose attribute is checked
  uint8_t attr;
  int cursorX, cursorY;
};

TEST_F(AnsiTest, DrawsSequencesIntoCells) {
  // Attributes keep the background in the high nibble and the foreground in the low one: blue
  // background with default foreground is 0x17, reverse is 0x70. With 31 as the sixteenth
  // parameter red applies on top of bold (0x0C); as the seventeenth it is ignored, leaving bold
  // default 0x0F.
  const DrawCase cases[] = {
      {"plain text", "AB", 1, "AB", 1, 0x07, 3, 1},
      {"bright red", "\x1b[1;31mX", 1, "X", 1, 0x0C, 2, 1},
      {"blink, yellow on blue", "\x1b[5;44;33mX", 1, "X", 1, 0x96, 2, 1},
      {"blue is PC colour 1", "\x1b[34mX", 1, "X", 1, 0x01, 2, 1},
      {"reverse", "\x1b[7mX", 1, "X", 1, 0x70, 2, 1},
      {"reset after colour", "\x1b[1;37;41mX\x1b[0mY", 1, "XY", 2, 0x07, 3, 1},
      {"empty SGR resets", "\x1b[1;32m\x1b[mY", 1, "Y", 1, 0x07, 2, 1},
      {"bold kept across colour", "\x1b[1m\x1b[36mQ", 1, "Q", 1, 0x0B, 2, 1},
      {"goto with H", "\x1b[10;20HZ", 10, std::string(19, ' ') + "Z", 20, 0x07, 21, 10},
      {"goto with f", "\x1b[5;5fQ", 5, "    Q", 5, 0x07, 6, 5},
      {"goto defaults home", "\x1b[3;3H\x1b[HA", 1, "A", 1, 0x07, 2, 1},
      {"goto clamps", "\x1b[99;99H", 1, "", 1, 0x07, 80, 25},
      {"up stops at row 1", "\x1b[2;3H\x1b[5A", 1, "", 1, 0x07, 3, 1},
      {"down, right, left", "\x1b[5;5H\x1b[2B\x1b[3C\x1b[D", 1, "", 1, 0x07, 7, 7},
      {"left stops at column 1", "\x1b[9D", 1, "", 1, 0x07, 1, 1},
      {"erase to end of line", "ABCDE\x1b[3D\x1b[K", 1, "AB", 1, 0x07, 3, 1},
      {"erase in current colour", "ABC\r\x1b[44m\x1b[K", 1, "", 80, 0x17, 1, 1},
      {"save and restore", "\x1b[3;3H\x1b[s\x1b[10;10H\x1b[uX", 3, "  X", 3, 0x07, 4, 3},
      {"clear screen homes", "HELLO\x1b[44m\x1b[2J", 1, "", 80, 0x17, 1, 1},
      {"tab to next stop", "A\tB", 1, "A       B", 1, 0x07, 10, 1},
      {"tab stays on screen", "\x1b[1;79H\t", 1, "", 1, 0x07, 80, 1},
      {"backspace moves back", "AB\b\bC", 1, "CB", 1, 0x07, 2, 1},
      {"backspace at column 1", "\bX", 1, "X", 1, 0x07, 2, 1},
      {"bell is not drawn", "A\aB", 1, "AB", 1, 0x07, 3, 1},
      {"CR LF", "AB\r\nC", 2, "C", 1, 0x07, 2, 2},
      {"wrap past column 80", std::string(80, 'x') + "Y", 2, "Y", 1, 0x07, 2, 2},
      {"code page 437 bytes drawn", "\xC9\xCD\xBB", 1, "\xC9\xCD\xBB", 1, 0x07, 4, 1},
      {"lone ESC dropped", "\x1bX", 1, "X", 1, 0x07, 2, 1},
      {"private modes swallowed", "\x1b[?25h\x1b[=7hA", 1, "A", 1, 0x07, 2, 1},
      {"unknown final swallowed", "\x1b[2;3zA", 1, "A", 1, 0x07, 2, 1},
      {"control byte breaks a sequence", "\x1b[1;3\rA", 1, "A", 1, 0x07, 2, 1},
      {"huge parameter clamps", "\x1b[99999999999999999999;99999999999999999999H", 1, "", 1, 0x07, 80, 25},
      {"parameters past the sixteenth ignored", "\x1b[" + std::string(200, ';') + "31mR", 1, "R", 1, 0x07, 2, 1},
      {"sixteen parameters kept", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;31mR", 1, "R", 1, 0x0C, 2, 1},
      {"seventeenth parameter ignored", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;31mR", 1, "R", 1, 0x0F, 2, 1},
      {"zero counts as one", "\x1b[5;5H\x1b[0A", 1, "", 1, 0x07, 5, 4},
  };
  for (const DrawCase& c : cases) {
    // Both resets are needed: the attribute and the saved cursor of one case must not reach the
    // next.
    ResetLocalScreen();
    ResetAnsi();
    Write(c.input);
    EXPECT_EQ(ScreenRowText(c.row), c.text) << c.name;
    EXPECT_EQ(ScreenAttr(c.column, c.row), c.attr) << c.name;
    EXPECT_EQ(ScreenCursorX(), c.cursorX) << c.name;
    EXPECT_EQ(ScreenCursorY(), c.cursorY) << c.name;
  }
}

TEST_F(AnsiTest, SequenceSplitAcrossWritesStillApplies) {
  const std::string whole = "\x1b[1;31mX\x1b[3;4HY";
  // Cut runs from 0 to the full size, so an empty first write, an empty second write and every
  // split inside both escapes are covered.
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    ResetLocalScreen();
    ResetAnsi();
    Write(whole.substr(0, cut));
    Write(whole.substr(cut));
    // X is drawn in bright red 0x0C and Y lands at column 4 of row 3 from "3;4H", whatever the
    // cut.
    EXPECT_EQ(ScreenAttr(1, 1), 0x0C) << "cut at " << cut;
    EXPECT_EQ(ScreenRowText(3), "   Y") << "cut at " << cut;
  }
}

TEST_F(AnsiTest, ScrollingKeepsRowsBelowTheWindow) {
  // Rows 24 and 25 lie below a window ending at row 23, so scrolling must leave them and their
  // attribute alone.
  door.WindowBottom = 23;
  ScreenPutText(1, 24, "status one", 10, 0x70);
  ScreenPutText(1, 25, "status two", 10, 0x70);
  Write("top\x1b[23;1Hlast");
  Write("\n");  // LF on the window's last row scrolls rows 1..23
  EXPECT_EQ(ScreenRowText(22), "last");
  EXPECT_EQ(ScreenRowText(1), "");
  EXPECT_EQ(ScreenCursorY(), 23);
  // CR returns to column 1, 80 'w' fill row 23 and the Z wraps, scrolling once more, so "last"
  // moves up to row 21.
  Write("\r" + std::string(80, 'w') + "Z");  // wrap on the last row scrolls too
  EXPECT_EQ(ScreenRowText(22), std::string(80, 'w'));
  EXPECT_EQ(ScreenRowText(23), "Z");
  EXPECT_EQ(ScreenRowText(21), "last");
  EXPECT_EQ(ScreenRowText(24), "status one");
  EXPECT_EQ(ScreenRowText(25), "status two");
  EXPECT_EQ(ScreenAttr(1, 24), 0x70);

  Write("\x1b[5;1H\n");  // above the window's last row LF only moves down
  // From row 5 the LF moves to row 6 and row 22 is untouched.
  EXPECT_EQ(ScreenCursorY(), 6);
  EXPECT_EQ(ScreenRowText(22), std::string(80, 'w'));
}

TEST_F(AnsiTest, ScrolledInRowTakesTheCurrentBackground) {
  // The LF on row 25 scrolls; the new row 25 is filled with the blue background (0x17) while the
  // row scrolled up to 24 keeps its 0x07.
  Write("\x1b[25;1H\x1b[44m\n");
  EXPECT_EQ(ScreenAttr(40, 25), 0x17);
  EXPECT_EQ(ScreenAttr(40, 24), 0x07);
}

// Random streams rich in escapes, digits and controls never put the cursor
// off the screen or a cell outside the arrays (the sanitizers watch those).
TEST_F(AnsiTest, SurvivesArbitraryBytes) {
  // A fixed seed makes a failing stream repeatable.
  std::mt19937 random(12345);
  // ESC, '[' and ';' appear three times each so that partial and complete sequences are frequent
  // among the random bytes.
  const std::string alphabet = "\x1b\x1b\x1b[[[;;0123456789HfABCDJKsum\r\n\b\t\a?=xyz\x80\xFF";
  for (int round = 0; round < 200; ++round) {
    // The window bottom varies from 1 to 25, including a one-row window.
    door.WindowBottom = static_cast<uint8_t>(1 + random() % 25);
    std::string bytes;
    int length = static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) {
      // One byte in four is any value from 0 to 255, the rest come from the alphabet.
      bytes += (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                   : alphabet[random() % alphabet.size()];
    }
    Write(bytes);
    // ASSERT stops at the first round that leaves the cursor outside 1..80 by 1..25.
    ASSERT_GE(ScreenCursorX(), 1);
    ASSERT_LE(ScreenCursorX(), 80);
    ASSERT_GE(ScreenCursorY(), 1);
    ASSERT_LE(ScreenCursorY(), 25);
  }
}

// A line end's CR is taken without the interpreter's loop: it must leave the
// same state as the CR byte itself, also in the middle of a sequence.
TEST_F(AnsiTest, CarriageReturnEndsAHalfReadSequenceAsTheByteDoes) {
  // The CR comes after plain text, after ESC, after ESC '[', and in the middle of parameters.
  for (const char* before : {"AB", "AB\x1b", "AB\x1b[", "AB\x1b[1;3"}) {
    SCOPED_TRACE(before);
    Write(before);
    // If the CR did not end the half-read "1;3", the following "5m" would complete a colour
    // sequence instead of being drawn.
    AnsiCarriageReturn();
    Write("5m");
    std::string shortcut = ScreenRowText(1);
    uint8_t attr = ScreenAttr(1, 1);
    // The same bytes are replayed with a real CR from a clean state to give the expected row and
    // attribute.
    ResetLocalScreen();
    ResetAnsi();
    Write(before + std::string("\r5m"));
    EXPECT_EQ(ScreenRowText(1), shortcut);
    EXPECT_EQ(ScreenAttr(1, 1), attr);
    EXPECT_EQ(shortcut, "5m");  // not taken as the end of a colour sequence
    // The next pass writes without resetting first, so the state is cleared here.
    ResetLocalScreen();
    ResetAnsi();
  }
}

}  // namespace
