/*
 * Drives CallerTerminal in its default 25-row PcAnsi form through tables of byte streams, one
 * fresh terminal per case, checking row text, PC attributes and cursor position. Further tests
 * cover byte-at-a-time feeding, colour used by clears, scrolling, bell counting with the raw log,
 * and reads outside the screen.
 */
#include "e2e/caller_terminal.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
  const char* name;
  std::string bytes;
  int row;
  std::string text;
};

TEST(CallerTerminal, RowTextAfterBytes) {
  // E.g. "clear to start of line": six letters leave x at 7, 3D moves it to 4, and 1K blanks
  // columns 1 to 4. "tab at a stop": at column 9 a tab goes to 17, leaving eight blanks.
  const TextCase cases[] = {
      {"plain", "Hello", 1, "Hello"},
      {"cr overwrites", "Hello\rJ", 1, "Jello"},
      {"lf keeps column", "ab\ncd", 2, "  cd"},
      {"crlf", "ab\r\ncd", 2, "cd"},
      {"backspace is not destructive", "abc\b\bX", 1, "aXc"},
      {"backspace stops at column 1", "\b\bab", 1, "ab"},
      {"erase idiom", "abc\b \b", 1, "ab"},
      {"tab to column 9", "a\tb", 1, "a       b"},
      {"tab at a stop moves a full stop", "12345678\tb", 1, "12345678        b"},
      {"code page 437 high bytes", "\x80\x9F\xB0\xDB\xFE", 1, "\x80\x9F\xB0\xDB\xFE"},
      {"pc glyph controls", "\x18\x18\x18", 1, "\x18\x18\x18"},
      {"nul shows nothing", std::string("a\0b", 3), 1, "ab"},
      {"bell shows nothing", "a\ab", 1, "ab"},
      {"goto row and column", "\x1b[3;5Hxy", 3, "    xy"},
      {"goto with f", "\x1b[2;2fz", 2, " z"},
      {"goto defaults home", "abc\x1b[Hz", 1, "zbc"},
      {"goto clamps the row", "\x1b[99;3Hz", 25, "  z"},
      {"clear screen", "abc\r\ndef\x1b[2Jz", 1, "z"},
      {"clear screen leaves row 2 blank", "abc\r\ndef\x1b[2J", 2, ""},
      {"clear to end of line", "abcdef\x1b[4D\x1b[K", 1, "ab"},
      {"clear to start of line", "abcdef\x1b[3D\x1b[1K", 1, "    ef"},
      {"clear whole line", "abcdef\x1b[2K", 1, ""},
      {"cursor up", "\r\n\r\nab\x1b[2Az", 1, "  z"},
      {"cursor down", "ab\x1b[Bz", 2, "  z"},
      {"cursor right", "a\x1b[3Cz", 1, "a   z"},
      {"cursor left default 1", "abc\x1b[Dz", 1, "abz"},
      {"save and restore", "ab\x1b[s\x1b[5;5Hxx\x1b[uz", 1, "abz"},
      {"colour codes take no room", "\x1b[1;33mab\x1b[0mc", 1, "abc"},
      {"unknown sequence ignored", "a\x1b[?25lb", 1, "ab"},
      {"lone escape dropped", "a\x1bzb", 1, "azb"},
      {"overlong sequence ignored", "a\x1b[" + std::string(100, '1') + "mb", 1, "ab"},
      {"sequence broken by control", "a\x1b[1\rb", 1, "b"},
      {"wrap after column 80", std::string(80, 'x') + "y", 2, "y"},
  };
  // A fresh terminal per case keeps cursor, colour and parse state from leaking between cases.
  for (const auto& c : cases) {
    CallerTerminal term;
    term.Feed(c.bytes);
    EXPECT_EQ(term.RowText(c.row), c.text) << c.name;
  }
}

struct AttrCase {
  const char* name;
  std::string bytes;
  uint8_t attr;  // of the cell at column 1, row 1
};

TEST(CallerTerminal, ColoursBecomePcAttributes) {
  // E.g. "door SetColor sequence": 0 gives 0x07, 44 gives 0x17, 5 gives 0x97, 1 gives 0x9F, 33
  // gives 0x9E.
  const AttrCase cases[] = {
      {"default grey", "a", 0x07},
      {"bright red", "\x1b[1;31ma", 0x0C},
      {"yellow", "\x1b[1;33ma", 0x0E},
      {"blue is pc 1", "\x1b[34ma", 0x01},
      {"cyan is pc 3", "\x1b[36ma", 0x03},
      {"brown is pc 6", "\x1b[33ma", 0x06},
      {"background red", "\x1b[41ma", 0x47},
      {"background blue", "\x1b[44ma", 0x17},
      {"blink", "\x1b[5ma", 0x87},
      {"reset", "\x1b[1;5;44;31m\x1b[0ma", 0x07},
      {"empty parameters reset", "\x1b[1;31m\x1b[ma", 0x07},
      {"door SetColor sequence", "\x1b[0m\x1b[44m\x1b[5m\x1b[1;33ma", 0x9E},
      {"foreground keeps background", "\x1b[42m\x1b[37ma", 0x27},
      {"bold stays over a colour change", "\x1b[1m\x1b[32ma", 0x0A},
  };
  for (const auto& c : cases) {
    CallerTerminal term;
    term.Feed(c.bytes);
    EXPECT_EQ(term.Attr(1, 1), c.attr) << c.name;
  }
}

TEST(CallerTerminal, BytesFedOneByOneGiveTheSameScreen) {
  const std::string stream =
      "\x1b[2J\x1b[1;33mMore:\x1b[0m \x1b[32m(Enter)\r\n\x1b[3;70Habcdefghijklmnop\a"
      "\x1b[s\x1b[10;10H\x1b[44mX\x1b[u\x1b[K\x80\x9f\tq\b\x1b[1;5;31mZ";
  CallerTerminal whole, pieces;
  whole.Feed(stream);
  // One-byte feeds split every escape sequence, so this equality holds only if the parse state
  // carries over between calls.
  for (char c : stream) pieces.Feed(std::string(1, c));
  EXPECT_EQ(pieces.ScreenText(), whole.ScreenText());
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      ASSERT_EQ(pieces.Attr(col, row), whole.Attr(col, row)) << col << "," << row;
  EXPECT_EQ(pieces.CursorX(), whole.CursorX());
  EXPECT_EQ(pieces.CursorY(), whole.CursorY());
  EXPECT_EQ(pieces.Bells(), 1);
  EXPECT_EQ(whole.RowText(1), "More: (Enter)");
  EXPECT_EQ(whole.Attr(1, 1), 0x0E);
  // Green 0x02 from "(Enter)" is still current when 44 adds background 1, giving 0x12.
  EXPECT_EQ(whole.Attr(10, 10), 0x12);
}

TEST(CallerTerminal, ClearingUsesTheCurrentColour) {
  CallerTerminal term;
  term.Feed("\x1b[44m\x1b[2J");
  // 2J painted every cell with blue 0x17 and homed the cursor, so 0m then K reset only row 1.
  EXPECT_EQ(term.Attr(80, 25), 0x17);
  term.Feed("\x1b[0m\x1b[K");
  EXPECT_EQ(term.Attr(1, 1), 0x07);
  EXPECT_EQ(term.Attr(1, 2), 0x17);
}

struct CursorCase {
  const char* name;
  std::string bytes;
  int x, y;
};

TEST(CallerTerminal, CursorPosition) {
  const CursorCase cases[] = {
      {"start", "", 1, 1},
      {"after text", "abc", 4, 1},
      {"after crlf", "abc\r\n", 1, 2},
      {"clear screen homes", "\x1b[5;5H\x1b[2J", 1, 1},
      {"goto", "\x1b[25;1f", 1, 25},
      {"goto clamps", "\x1b[99;99H", 80, 25},
      {"up stops at row 1", "\x1b[9A", 1, 1},
      {"right stops at column 80", "\x1b[200C", 80, 1},
      {"tab stops at column 80", std::string(78, 'x') + "\t", 80, 1},
      {"wrap", std::string(80, 'x'), 1, 2},
      {"lf at the bottom stays", "\x1b[25;3H\n", 3, 25},
  };
  // E.g. "tab stops at column 80": 78 letters put the cursor at 79, whose tab stop 81 is capped at
  // 80.
  for (const auto& c : cases) {
    CallerTerminal term;
    term.Feed(c.bytes);
    EXPECT_EQ(term.CursorX(), c.x) << c.name;
    EXPECT_EQ(term.CursorY(), c.y) << c.name;
  }
}

TEST(CallerTerminal, ScrollsAtTheBottom) {
  CallerTerminal term(10);
  for (int i = 1; i <= 12; ++i) term.Feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(term.RowText(1), "line 4");
  EXPECT_EQ(term.RowText(9), "line 12");
  EXPECT_EQ(term.RowText(10), "");
  EXPECT_EQ(term.FindRow("line 3"), 0);
  EXPECT_EQ(term.FindRow("line 12"), 9);
}

TEST(CallerTerminal, CountsBellsAndKeepsTheRawBytes) {
  CallerTerminal term;
  term.Feed("\a\x1b[1;31m");
  term.Feed("x\a\a");
  // Bells are counted across Feed calls, and the log keeps the escape bytes exactly as sent.
  EXPECT_EQ(term.Bells(), 3);
  EXPECT_EQ(term.Log(), "\a\x1b[1;31mx\a\a");
}

TEST(CallerTerminal, OutsideCellsReadAsZero) {
  CallerTerminal term;
  term.Feed("a");
  EXPECT_EQ(term.Char(1, 1), 'a');
  // Column 0, column 81 and row 26 lie outside the 80 by 25 grid.
  EXPECT_EQ(term.Char(0, 1), 0);
  EXPECT_EQ(term.Attr(81, 1), 0);
  EXPECT_EQ(term.RowText(26), "");
}

}  // namespace
