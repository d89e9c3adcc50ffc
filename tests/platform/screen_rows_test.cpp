// The screen's storage against a plain 25x80 model: whatever order of
// stores, scrolls and clears, every cell and the dump must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "common/door_test.h"
#include "platform/screen.h"

namespace {

// Holds the expected screen as a plain 25 by 80 array with 1-based x and y, and applies each
// operation in the simplest way so the real screen can be checked cell by cell.
struct Model {
  ScreenCell cells[ScreenRows][ScreenColumns];
  int x = 1, y = 1;

  void Put(int column, int row, const std::string& text, uint8_t attr) {
    // Writing stops at column 80: from column 78, five characters fill columns 78, 79 and 80 and
    // the rest are dropped.
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) <= ScreenColumns; ++i)
      cells[row - 1][column - 1 + i] = ScreenCell{static_cast<uint8_t>(text[i]), attr};
  }
  void Clear(int left, int top, int right, int bottom, uint8_t attr) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cells[r - 1][c - 1] = ScreenCell{' ', attr};
  }
  void Scroll(int left, int top, int right, int bottom, int lines, uint8_t attr) {
    // Zero lines, or more than the rectangle's height minus one, blanks the whole rectangle; with
    // top 2 and bottom 4, 1 or 2 lines move rows and 3 clears.
    if (lines <= 0 || lines > bottom - top) return Clear(left, top, right, bottom, attr);
    // Rows are copied top to bottom in place, which works because each source row lies below its
    // target and is not yet overwritten; the last rows are filled with blanks in attr.
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        cells[r - 1][c - 1] = r + lines <= bottom ? cells[r - 1 + lines][c - 1] : ScreenCell{' ', attr};
  }
  void Text(const std::string& text, uint8_t attr) {
    Put(x, y, text, attr);
    // The cursor moves past the text but stops at column 80 and never wraps.
    x = std::min(x + static_cast<int>(text.size()), ScreenColumns);
  }
  void LineFeed(int windowBottom, uint8_t fill) {
    // A feed on the window's bottom row scrolls rows 1 to windowBottom up by one; elsewhere y
    // grows until row 25, so a bottom of 0 or 26 never scrolls.
    if (y == windowBottom)
      Scroll(1, 1, ScreenColumns, windowBottom, 1, fill);
    else if (y < ScreenRows)
      ++y;
  }
};

void ExpectSameCells(const Model& model, int step) {
  for (int r = 1; r <= ScreenRows; ++r) {
    // Each cell is checked through ScreenChar, ScreenAttr and the row pointer from ScreenRowCells,
    // so all three views must agree with the model.
    const ScreenCell* row = ScreenRowCells(r);
    for (int c = 1; c <= ScreenColumns; ++c) {
      const ScreenCell& want = model.cells[r - 1][c - 1];
      ASSERT_EQ(ScreenChar(c, r), want.ch) << "step " << step << " at " << c << "," << r;
      ASSERT_EQ(ScreenAttr(c, r), want.attr) << "step " << step << " at " << c << "," << r;
      ASSERT_EQ(row[c - 1].ch, want.ch) << "step " << step << " at " << c << "," << r;
    }
  }
}

using ScreenRowsTest = DoorTest;

TEST_F(ScreenRowsTest, StoresScrollsAndClearsMatchAPlainModel) {
  Model model;
  // A fixed seed makes each failing step repeat on every run.
  std::mt19937 random(2026);
  auto pick = [&random](int lo, int hi) { return lo + static_cast<int>(random() % (hi - lo + 1)); };
  for (int step = 0; step < 3000; ++step) {
    uint8_t attr = static_cast<uint8_t>(random());
    int kind = pick(0, 5);
    if (kind <= 1) {
      int column = pick(1, 80), row = pick(1, 25);
      // Lengths up to 90 run past column 80 and exercise the cut.
      std::string text(pick(1, 90), ' ');
      // Characters from 33 up are never blanks, so a stored cell always differs from one that a
      // clear or scroll filled.
      for (char& ch : text) ch = static_cast<char>(pick(33, 255));
      ScreenPutText(column, row, text.data(), static_cast<int>(text.size()), attr);
      model.Put(column, row, text, attr);
    } else if (kind <= 3) {
      // Mostly the window scroll of a line feed, sometimes any rectangle.
      int bottom = pick(1, 25), lines = pick(0, 3);
      int left = 1, top = 1, right = 80;
      if (kind == 3) {
        // top is picked no lower than bottom so the rectangle is never upside down; 0 lines still
        // blanks it.
        left = pick(1, 80), right = pick(left, 80), top = pick(1, bottom);
      }
      ScreenScrollUp(left, top, right, bottom, lines, attr);
      model.Scroll(left, top, right, bottom, lines, attr);
    } else if (kind == 4) {
      int left = pick(1, 80), right = pick(left, 80), top = pick(1, 25), bottom = pick(top, 25);
      ScreenClearRect(left, top, right, bottom, attr);
      model.Clear(left, top, right, bottom, attr);
    } else {
      int column = pick(1, 80), row = pick(1, 25);
      ScreenSetCursor(column, row);
      uint8_t ch = static_cast<uint8_t>(pick(33, 255));
      ScreenPutChar(ch, attr);
      model.cells[row - 1][column - 1] = ScreenCell{ch, attr};
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameCells(model, step));
  }
  std::string dump = ScreenDumpText();
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ASSERT_EQ(static_cast<uint8_t>(dump[r * 81 + c]), model.cells[r][c].ch);
}

// Queued text, carriage returns and line feeds are drawn only when the screen
// is looked at, and what scrolled off by then is left out: the cells and the
// cursor must be as if each had been drawn at once, whatever comes between.
TEST_F(ScreenRowsTest, QueuedOutputMatchesAPlainModel) {
  Model model;
  std::mt19937 random(1989);
  auto pick = [&random](int lo, int hi) { return lo + static_cast<int>(random() % (hi - lo + 1)); };
  auto text = [&pick](int length) {
    std::string t(static_cast<size_t>(length), ' ');
    for (char& ch : t) ch = static_cast<char>(pick(32, 255));
    for (char& ch : t)
      if (ch == '\r' || ch == '\n') ch = '.';
    return t;
  };
  // A bottom of 23 leaves rows 24 and 25 outside the scrolling window until kind 4 changes it.
  int windowBottom = 23;
  uint8_t fill = 0x07, attr = 0x0E;
  for (int step = 0; step < 4000; ++step) {
    int kind = pick(0, 9);
    if (kind <= 3) {
      // A burst of lines as a listing sends them, often scrolling the window
      // more than its height before anything looks.
      bool colours = pick(0, 1) == 1;  // a coloured listing changes attributes within lines
      for (int lines = pick(1, 60); lines > 0; --lines) {
        if (colours) {
          std::string part = text(pick(1, 5));
          // Each coloured part takes the next attribute, so attributes change within one line.
          ScreenText(reinterpret_cast<const uint8_t*>(part.data()), static_cast<int>(part.size()), ++attr);
          model.Text(part, attr);
        }
        // Up to five characters more than fit from the cursor, so lines often reach column 80 and
        // are cut.
        std::string line = text(pick(0, 85 - ScreenCursorX()));
        ScreenText(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()), attr);
        model.Text(line, attr);
        if (pick(0, 3) > 0) {
          ScreenCarriageReturn();
          model.x = 1;
        }
        ScreenLineFeed(windowBottom, fill);
        model.LineFeed(windowBottom, fill);
      }
    } else if (kind == 4) {
      // The window, the fill or the text's attribute changes between queued pieces.
      int change = pick(0, 2);
      // 0 and 26 lie outside the screen, so line feeds then only move down and never scroll.
      if (change == 0) windowBottom = pick(0, 26);
      if (change == 1) fill = static_cast<uint8_t>(random());
      if (change == 2) attr = static_cast<uint8_t>(random());
    } else if (kind == 5) {
      std::string line = text(pick(1, 20));
      ScreenText(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()), attr);
      model.Text(line, attr);
    } else if (kind == 6) {
      ScreenLineFeed(windowBottom, fill);
      model.LineFeed(windowBottom, fill);
    } else if (kind == 7) {
      model.x = pick(1, 80), model.y = pick(1, 25);
      ScreenSetCursor(model.x, model.y);
    } else if (kind == 8) {
      int bottom = pick(2, 25);
      ScreenScrollUp(1, 1, ScreenColumns, bottom, 1, fill);
      model.Scroll(1, 1, ScreenColumns, bottom, 1, fill);
    } else {
      // Cells are compared only on this kind, so many queued pieces pile up between checks.
      ASSERT_NO_FATAL_FAILURE(ExpectSameCells(model, step));
    }
    // The cursor must match after every step, even when the cells are not checked.
    ASSERT_EQ(ScreenCursorX(), model.x) << "step " << step;
    ASSERT_EQ(ScreenCursorY(), model.y) << "step " << step;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSameCells(model, -1));
}

}  // namespace
