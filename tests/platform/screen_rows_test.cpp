// The screen's storage against a plain 25x80 model: whatever order of
// stores, scrolls and clears, every cell and the dump must match.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/door_test.h"
#include "platform/screen.h"

namespace {

struct Model {
  ScreenCell cells[ScreenRows][ScreenColumns];

  void Put(int column, int row, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) <= ScreenColumns; ++i)
      cells[row - 1][column - 1 + i] = ScreenCell{static_cast<uint8_t>(text[i]), attr};
  }
  void Clear(int left, int top, int right, int bottom, uint8_t attr) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) cells[r - 1][c - 1] = ScreenCell{' ', attr};
  }
  void Scroll(int left, int top, int right, int bottom, int lines, uint8_t attr) {
    if (lines <= 0 || lines > bottom - top) return Clear(left, top, right, bottom, attr);
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        cells[r - 1][c - 1] = r + lines <= bottom ? cells[r - 1 + lines][c - 1] : ScreenCell{' ', attr};
  }
};

using ScreenRowsTest = DoorTest;

TEST_F(ScreenRowsTest, StoresScrollsAndClearsMatchAPlainModel) {
  Model model;
  std::mt19937 random(2026);
  auto pick = [&random](int lo, int hi) { return lo + static_cast<int>(random() % (hi - lo + 1)); };
  for (int step = 0; step < 3000; ++step) {
    uint8_t attr = static_cast<uint8_t>(random());
    int kind = pick(0, 5);
    if (kind <= 1) {
      int column = pick(1, 80), row = pick(1, 25);
      std::string text(pick(1, 90), ' ');
      for (char& ch : text) ch = static_cast<char>(pick(33, 255));
      ScreenPutText(column, row, text.data(), static_cast<int>(text.size()), attr);
      model.Put(column, row, text, attr);
    } else if (kind <= 3) {
      // Mostly the window scroll of a line feed, sometimes any rectangle.
      int bottom = pick(1, 25), lines = pick(0, 3);
      int left = 1, top = 1, right = 80;
      if (kind == 3) {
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
    for (int r = 1; r <= ScreenRows; ++r) {
      const ScreenCell* row = ScreenRowCells(r);
      for (int c = 1; c <= ScreenColumns; ++c) {
        const ScreenCell& want = model.cells[r - 1][c - 1];
        ASSERT_EQ(ScreenChar(c, r), want.ch) << "step " << step << " at " << c << "," << r;
        ASSERT_EQ(ScreenAttr(c, r), want.attr) << "step " << step << " at " << c << "," << r;
        ASSERT_EQ(row[c - 1].ch, want.ch) << "step " << step << " at " << c << "," << r;
      }
    }
  }
  std::string dump = ScreenDumpText();
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ASSERT_EQ(static_cast<uint8_t>(dump[r * 81 + c]), model.cells[r][c].ch);
}

}  // namespace
