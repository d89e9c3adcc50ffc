#include "platform/screen.h"

#include <algorithm>
#include <cstring>

namespace {

TextScreen screen;
uint32_t dirtyRows = 0;
bool cursorMoved = false;

constexpr uint32_t AllRows = (1u << ScreenRows) - 1;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void MarkRows(int top, int bottom) {
  for (int r = top; r <= bottom; ++r) dirtyRows |= 1u << (r - 1);
}

void BlankRow(ScreenCell* row, int left, int right, uint8_t attr) {
  for (int c = left; c <= right; ++c) row[c - 1] = ScreenCell{' ', attr};
}

// Puts a rectangle's corners in order inside the screen; false when empty.
bool NormalizeRect(int& left, int& top, int& right, int& bottom) {
  left = Clamp(left, 1, ScreenColumns);
  right = Clamp(right, 1, ScreenColumns);
  top = Clamp(top, 1, ScreenRows);
  bottom = Clamp(bottom, 1, ScreenRows);
  return left <= right && top <= bottom;
}

}  // namespace

TextScreen& LocalScreen() { return screen; }

void ResetLocalScreen() {
  screen = TextScreen{};
  dirtyRows = AllRows;
  cursorMoved = true;
}

std::string ScreenRowText(int row) {
  if (row < 1 || row > ScreenRows) return {};
  const ScreenCell* cells = screen.cells[row - 1];
  int end = ScreenColumns;
  while (end > 0 && cells[end - 1].ch == ' ') --end;
  std::string text(end, ' ');
  for (int c = 0; c < end; ++c) text[c] = static_cast<char>(cells[c].ch);
  return text;
}

uint8_t ScreenAttr(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return 0;
  return screen.cells[row - 1][column - 1].attr;
}

uint8_t ScreenChar(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return 0;
  return screen.cells[row - 1][column - 1].ch;
}

void ScreenSetCursor(int column, int row) {
  column = Clamp(column, 1, ScreenColumns);
  row = Clamp(row, 1, ScreenRows);
  if (column != screen.cursorX || row != screen.cursorY) cursorMoved = true;
  screen.cursorX = column;
  screen.cursorY = row;
}

int ScreenCursorX() { return screen.cursorX; }
int ScreenCursorY() { return screen.cursorY; }

void ScreenPutChar(uint8_t ch, uint8_t attr) {
  screen.cells[screen.cursorY - 1][screen.cursorX - 1] = ScreenCell{ch, attr};
  dirtyRows |= 1u << (screen.cursorY - 1);
}

void ScreenPutText(int column, int row, const char* text, int length, uint8_t attr) {
  if (row < 1 || row > ScreenRows || column > ScreenColumns || length <= 0) return;
  if (column < 1) {
    text += 1 - column;
    length -= 1 - column;
    column = 1;
    if (length <= 0) return;
  }
  length = std::min(length, ScreenColumns - column + 1);
  ScreenCell* cell = &screen.cells[row - 1][column - 1];
  for (int i = 0; i < length; ++i) cell[i] = ScreenCell{static_cast<uint8_t>(text[i]), attr};
  dirtyRows |= 1u << (row - 1);
}

void ScreenScrollUp(int left, int top, int right, int bottom, int lines, uint8_t fillAttr) {
  if (!NormalizeRect(left, top, right, bottom)) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) {
    ScreenClearRect(left, top, right, bottom, fillAttr);
    return;
  }
  size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScreenCell);
  for (int r = top; r <= bottom - lines; ++r)
    std::memcpy(&screen.cells[r - 1][left - 1], &screen.cells[r - 1 + lines][left - 1], width);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    BlankRow(screen.cells[r - 1], left, right, fillAttr);
  MarkRows(top, bottom);
}

void ScreenClearRect(int left, int top, int right, int bottom, uint8_t fillAttr) {
  if (!NormalizeRect(left, top, right, bottom)) return;
  for (int r = top; r <= bottom; ++r) BlankRow(screen.cells[r - 1], left, right, fillAttr);
  MarkRows(top, bottom);
}

uint32_t ScreenDirtyRows() { return dirtyRows; }

void ScreenClearDirty() {
  dirtyRows = 0;
  cursorMoved = false;
}

bool ScreenChanged() { return dirtyRows != 0 || cursorMoved; }

void FormatScreenDump(char* out) {
  static const char hex[] = "0123456789ABCDEF";
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) *out++ = static_cast<char>(screen.cells[r][c].ch);
    *out++ = '\n';
  }
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      *out++ = hex[screen.cells[r][c].attr >> 4];
      *out++ = hex[screen.cells[r][c].attr & 15];
    }
    *out++ = '\n';
  }
}

std::string ScreenDumpText() {
  std::string text(ScreenDumpSize, ' ');
  FormatScreenDump(text.data());
  return text;
}
