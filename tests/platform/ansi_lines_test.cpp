// Whole lines drawn at once skip what scrolls away unseen; the screen must
// come out as if every line had been drawn: cells, attributes, cursor and
// colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/door_test.h"
#include "kit/door_state.h"
#include "platform/ansi.h"
#include "platform/screen.h"

namespace {

class AnsiLinesTest : public DoorTest {
 protected:
  // The screen after the lines, drawn all at once or one by one (each line's
  // text, then a carriage return and a line feed in lineFeedAttr).
  static std::string Result(const std::vector<std::string>& lines, int bottom, int startRow, bool atOnce,
                            bool onlyTextAndColours) {
    ResetLocalScreen();
    ResetAnsi();
    door.WindowBottom = static_cast<uint8_t>(bottom);
    ScreenPutText(1, 24, "status 24", 9, 0x70);
    ScreenPutText(1, 25, "status 25", 9, 0x70);
    for (int row = 1; row <= bottom; ++row) ScreenPutText(1, row, "old", 3, 0x1E);
    // Colours that earlier output left on.
    AnsiWrite("\x1b[5;44m", 7);
    ScreenSetCursor(7, startRow);
    const uint8_t lineFeedAttr = 0x1F;
    if (atOnce) {
      std::string all;
      for (const std::string& line : lines) all += line + "\r\n";
      AnsiWriteLines(all.data(), all.size(), lineFeedAttr, onlyTextAndColours);
    } else {
      for (const std::string& line : lines) {
        AnsiWrite(line.data(), line.size());
        AnsiCarriageReturn();
        ScreenLineFeed(bottom, lineFeedAttr);
      }
    }
    return ScreenDumpText() + std::to_string(ScreenCursorX()) + "," + std::to_string(ScreenCursorY()) + "/" +
           std::to_string(AnsiAttr());
  }
};

// n listing-like lines: colour sequences with and without a reset, some
// lines long enough to wrap, one of exactly 80 columns.
std::vector<std::string> Listing(int n, bool withResets) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string number = std::to_string(i);
    std::string line = "\x1b[1;35m" + number + std::string(12 - number.size(), ' ') + "\x1b[32m     1234" +
                       (withResets || i % 7 != 3 ? "\x1b[0m" : "\x1b[7m") + "  text of line " + number;
    if (i % 9 == 4) line += std::string(70, 'w');  // wraps
    if (i % 11 == 5) line = "\x1b[;33m" + std::string(80, 'x');
    if (i % 13 == 6) line.clear();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(AnsiLinesTest, AtOnceEndsAsLineByLine) {
  struct Case {
    const char* what;
    int lines;
    int bottom;
    int startRow;
    bool withResets;
    bool onlyTextAndColours;
  };
  const Case cases[] = {
      {"many lines, window above the status rows", 400, 23, 23, true, true},
      {"many lines from the top", 400, 23, 1, true, true},
      {"just enough to reach and clear the window", 46, 23, 1, true, true},
      {"one line short of clearing it", 45, 23, 1, true, true},
      {"fewer lines than the window", 10, 23, 5, true, true},
      {"full window", 300, 25, 25, true, true},
      {"no colour resets for a long stretch", 300, 23, 12, false, true},
      {"window of one row", 50, 1, 1, true, true},
      {"lines that must be drawn", 300, 23, 23, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines = Listing(c.lines, c.withResets);
    std::string expected = Result(lines, c.bottom, c.startRow, false, c.onlyTextAndColours);
    EXPECT_EQ(Result(lines, c.bottom, c.startRow, true, c.onlyTextAndColours), expected);
  }
}

TEST_F(AnsiLinesTest, ColourSequencesThatResetOrNot) {
  // The last lines are drawn; the colours before them come from sequences of
  // lines not drawn, read as the interpreter reads them.
  const std::string sequences[] = {
      "\x1b[m", "\x1b[0m", "\x1b[;1m", "\x1b[1;m", "\x1b[1;0;33m", "\x1b[00m", "\x1b[10000m",
      "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;0m", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;0;31m",
      "\x1b[7m", "\x1b[36;41m",
  };
  for (const std::string& sequence : sequences) {
    SCOPED_TRACE(sequence.substr(1));
    std::vector<std::string> lines(100, "plain text");
    lines[10] = "\x1b[1;5;7;32;45mstart";
    lines[50] = "before " + sequence + "after";
    std::string expected = Result(lines, 23, 23, false, true);
    EXPECT_EQ(Result(lines, 23, 23, true, true), expected);
  }
}

}  // namespace
