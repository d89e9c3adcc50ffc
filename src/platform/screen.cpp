#include "platform/screen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "support/textscan.h"

namespace {

constexpr std::array<uint8_t, ScreenRows> RowsInOrder() {
  std::array<uint8_t, ScreenRows> order{};
  for (int r = 0; r < ScreenRows; ++r) order[r] = static_cast<uint8_t>(r);
  return order;
}

// Rows are reached through a table of row indexes: scrolling the full width
// moves indexes, not cells, and blanks only the freed rows.
struct TextScreen {
  ScreenCell cells[ScreenRows][ScreenColumns];            // stored rows
  std::array<uint8_t, ScreenRows> rowAt = RowsInOrder();  // shown row r is cells[rowAt[r-1]]
  int cursorX = 1, cursorY = 1;                           // 1-based
};

TextScreen screen;
uint32_t dirtyRows = 0;
bool cursorMoved = false;

constexpr uint32_t AllRows = (1u << ScreenRows) - 1;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

ScreenCell* Row(int row) { return screen.cells[screen.rowAt[row - 1]]; }

void MarkRows(int top, int bottom) {
  dirtyRows |= (AllRows >> (ScreenRows - (bottom - top + 1))) << (top - 1);
}

void StoreCells(ScreenCell* cell, const uint8_t* text, int length, uint8_t attr) {
  for (int i = 0; i < length; ++i) cell[i] = ScreenCell{text[i], attr};
}

void BlankRow(ScreenCell* row, int left, int right, uint8_t attr) {
  for (int c = left - 1; c < right; ++c) row[c] = ScreenCell{' ', attr};
}

// Puts a rectangle's corners in order inside the screen; false when empty.
bool NormalizeRect(int& left, int& top, int& right, int& bottom) {
  left = Clamp(left, 1, ScreenColumns);
  right = Clamp(right, 1, ScreenColumns);
  top = Clamp(top, 1, ScreenRows);
  bottom = Clamp(bottom, 1, ScreenRows);
  return left <= right && top <= bottom;
}

void SetCursor(int column, int row) {
  column = Clamp(column, 1, ScreenColumns);
  row = Clamp(row, 1, ScreenRows);
  if (column != screen.cursorX || row != screen.cursorY) cursorMoved = true;
  screen.cursorX = column;
  screen.cursorY = row;
}

void ClearRect(int left, int top, int right, int bottom, uint8_t fillAttr) {
  if (!NormalizeRect(left, top, right, bottom)) return;
  for (int r = top; r <= bottom; ++r) BlankRow(Row(r), left, right, fillAttr);
  MarkRows(top, bottom);
}

void ScrollUp(int left, int top, int right, int bottom, int lines, uint8_t fillAttr) {
  // A line feed at the window's bottom row: one index moves round.
  if (left == 1 && right == ScreenColumns && top == 1 && lines == 1 && bottom > 1 && bottom <= ScreenRows) {
    uint8_t freed = screen.rowAt[0];
    for (int r = 1; r < bottom; ++r) screen.rowAt[r - 1] = screen.rowAt[r];
    screen.rowAt[bottom - 1] = freed;
    BlankRow(screen.cells[freed], 1, ScreenColumns, fillAttr);
    MarkRows(1, bottom);
    return;
  }
  if (!NormalizeRect(left, top, right, bottom)) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) {
    ClearRect(left, top, right, bottom, fillAttr);
    return;
  }
  if (left == 1 && right == ScreenColumns) {
    uint8_t* first = screen.rowAt.data() + (top - 1);
    uint8_t freed[ScreenRows];
    std::memcpy(freed, first, lines);
    std::memmove(first, first + lines, height - lines);
    std::memcpy(first + height - lines, freed, lines);
  } else {
    size_t width = static_cast<size_t>(right - left + 1) * sizeof(ScreenCell);
    for (int r = top; r <= bottom - lines; ++r) std::memcpy(&Row(r)[left - 1], &Row(r + lines)[left - 1], width);
  }
  for (int r = bottom - lines + 1; r <= bottom; ++r) BlankRow(Row(r), left, right, fillAttr);
  MarkRows(top, bottom);
}

void PutRun(const uint8_t* text, int length, uint8_t attr) {
  if (length <= 0) return;
  length = std::min(length, ScreenColumns - screen.cursorX + 1);
  StoreCells(&Row(screen.cursorY)[screen.cursorX - 1], text, length, attr);
  dirtyRows |= 1u << (screen.cursorY - 1);
  SetCursor(screen.cursorX + length, screen.cursorY);
}

// Plain output not drawn yet (see ScreenText): text, CR and LF bytes in the
// order given, with the places where the text's attribute changes kept
// beside them. All its line feeds have one window and fill attribute; line
// feeds that differ draw the queue first.
constexpr size_t QueueCapacity = 32 * 1024;
constexpr int MaxAttrChanges = 1024;

struct AttrChange {
  size_t at;  // the first byte in this attribute
  uint8_t attr;
};

struct OutputQueue {
  uint8_t bytes[QueueCapacity];
  size_t length = 0;
  AttrChange attrs[MaxAttrChanges];
  int attrCount = 0;
  int fillAttr = -1, windowBottom = -1;  // -1: no line feed queued yet
  int x = 1, y = 1;                      // the cursor after the queued output
  // The line feeds that scrolled the window: how many, and for the latest
  // ScreenRows of them (a ring from nextSlot) where they end in bytes and the
  // column there.
  int scrolls = 0;
  int nextSlot = 0;
  size_t scrollEnd[ScreenRows];
  int scrollColumn[ScreenRows];
};

OutputQueue queue;

void EmptyQueue() {
  queue.length = 0;
  queue.attrCount = 0;
  queue.fillAttr = queue.windowBottom = -1;
  queue.scrolls = 0;
  queue.nextSlot = 0;
}

// Draws the queued output. When its line feeds scrolled the window at least
// a window's height of times, everything before the first of the last such
// scrolls leaves the window again: the window is cleared instead and only
// the rest is drawn.
void DrawQueued() {
  if (queue.length == 0) return;
  size_t from = 0;
  int bottom = queue.windowBottom;
  if (bottom >= 1 && queue.scrolls >= bottom) {
    int first = (queue.nextSlot - bottom + ScreenRows) % ScreenRows;
    from = queue.scrollEnd[first];
    ClearRect(1, 1, ScreenColumns, bottom, static_cast<uint8_t>(queue.fillAttr));
    SetCursor(queue.scrollColumn[first], bottom);
  }
  const uint8_t* p = queue.bytes + from;
  const uint8_t* end = queue.bytes + queue.length;
  // The attribute changes up to here, and where the next one is.
  int change = 0;
  uint8_t attr = 0x07;
  auto nextChange = [&change]() { return change < queue.attrCount ? queue.bytes + queue.attrs[change].at : nullptr; };
  while (p < end) {
    while (nextChange() != nullptr && nextChange() <= p) attr = queue.attrs[change++].attr;
    if (*p == '\r') {
      screen.cursorX = 1;
      ++p;
    } else if (*p == '\n') {
      if (screen.cursorY == bottom)
        ScrollUp(1, 1, ScreenColumns, bottom, 1, static_cast<uint8_t>(queue.fillAttr));
      else if (screen.cursorY < ScreenRows)
        ++screen.cursorY;
      ++p;
    } else {
      const uint8_t* run = p;
      const uint8_t* stop = nextChange() != nullptr ? nextChange() : end;
      p += RunUntilControl(p, static_cast<size_t>(stop - p), [](uint8_t c) { return c == '\r' || c == '\n'; });
      PutRun(run, static_cast<int>(p - run), attr);
    }
  }
  cursorMoved = true;
  EmptyQueue();
}

// Makes room for n more bytes, drawing the queue when it is full, and starts
// an empty queue at the screen's cursor.
void PrepareQueue(size_t n) {
  if (queue.length + n > QueueCapacity) DrawQueued();
  if (queue.length == 0) {
    queue.x = screen.cursorX;
    queue.y = screen.cursorY;
  }
}

}  // namespace

void ScreenText(const uint8_t* text, int length, uint8_t attr) {
  if (length <= 0) return;
  if (ScreenCursorX() + length > ScreenColumns) {
    DrawQueued();
    PutRun(text, length, attr);
    return;
  }
  PrepareQueue(static_cast<size_t>(length));
  if (queue.attrCount == 0 || queue.attrs[queue.attrCount - 1].attr != attr) {
    if (queue.attrCount == MaxAttrChanges) {
      DrawQueued();
      PrepareQueue(static_cast<size_t>(length));
    }
    queue.attrs[queue.attrCount++] = AttrChange{queue.length, attr};
  }
  std::memcpy(queue.bytes + queue.length, text, static_cast<size_t>(length));
  queue.length += static_cast<size_t>(length);
  queue.x += length;
}

void ScreenCarriageReturn() {
  PrepareQueue(1);
  queue.bytes[queue.length++] = '\r';
  queue.x = 1;
}

void ScreenLineFeed(int windowBottom, uint8_t fillAttr) {
  if (queue.length > 0 && queue.windowBottom >= 0 &&
      (queue.windowBottom != windowBottom || queue.fillAttr != fillAttr))
    DrawQueued();
  PrepareQueue(1);
  queue.bytes[queue.length++] = '\n';
  queue.windowBottom = windowBottom;
  queue.fillAttr = fillAttr;
  if (queue.y == windowBottom) {
    int slot = queue.nextSlot;
    queue.scrollEnd[slot] = queue.length;
    queue.scrollColumn[slot] = queue.x;
    queue.nextSlot = slot + 1 == ScreenRows ? 0 : slot + 1;
    ++queue.scrolls;
  } else if (queue.y < ScreenRows) {
    ++queue.y;
  }
}

void ResetLocalScreen() {
  EmptyQueue();
  screen = TextScreen{};
  dirtyRows = AllRows;
  cursorMoved = true;
}

const ScreenCell* ScreenRowCells(int row) {
  DrawQueued();
  return Row(Clamp(row, 1, ScreenRows));
}

std::string ScreenRowText(int row) {
  if (row < 1 || row > ScreenRows) return {};
  DrawQueued();
  const ScreenCell* cells = Row(row);
  int end = ScreenColumns;
  while (end > 0 && cells[end - 1].ch == ' ') --end;
  std::string text(end, ' ');
  for (int c = 0; c < end; ++c) text[c] = static_cast<char>(cells[c].ch);
  return text;
}

uint8_t ScreenAttr(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return 0;
  DrawQueued();
  return Row(row)[column - 1].attr;
}

uint8_t ScreenChar(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) return 0;
  DrawQueued();
  return Row(row)[column - 1].ch;
}

void ScreenSetCursor(int column, int row) {
  // Setting the cursor where queued output leaves it changes nothing.
  if (queue.length > 0 && column == queue.x && row == queue.y) return;
  DrawQueued();
  SetCursor(column, row);
}

int ScreenCursorX() { return queue.length > 0 ? queue.x : screen.cursorX; }
int ScreenCursorY() { return queue.length > 0 ? queue.y : screen.cursorY; }

void ScreenPutChar(uint8_t ch, uint8_t attr) {
  DrawQueued();
  Row(screen.cursorY)[screen.cursorX - 1] = ScreenCell{ch, attr};
  dirtyRows |= 1u << (screen.cursorY - 1);
}

void ScreenPutText(int column, int row, const char* text, int length, uint8_t attr) {
  if (row < 1 || row > ScreenRows || column > ScreenColumns || length <= 0) return;
  DrawQueued();
  if (column < 1) {
    text += 1 - column;
    length -= 1 - column;
    column = 1;
    if (length <= 0) return;
  }
  length = std::min(length, ScreenColumns - column + 1);
  StoreCells(&Row(row)[column - 1], reinterpret_cast<const uint8_t*>(text), length, attr);
  dirtyRows |= 1u << (row - 1);
}

void ScreenPutRun(const uint8_t* text, int length, uint8_t attr) {
  DrawQueued();
  PutRun(text, length, attr);
}

void ScreenScrollUp(int left, int top, int right, int bottom, int lines, uint8_t fillAttr) {
  DrawQueued();
  ScrollUp(left, top, right, bottom, lines, fillAttr);
}

void ScreenClearRect(int left, int top, int right, int bottom, uint8_t fillAttr) {
  DrawQueued();
  ClearRect(left, top, right, bottom, fillAttr);
}

uint32_t ScreenDirtyRows() {
  DrawQueued();
  return dirtyRows;
}

void ScreenClearDirty() {
  DrawQueued();
  dirtyRows = 0;
  cursorMoved = false;
}

bool ScreenChanged() { return dirtyRows != 0 || cursorMoved || queue.length > 0; }

void FormatScreenDump(char* out) {
  static const char hex[] = "0123456789ABCDEF";
  DrawQueued();
  for (int r = 1; r <= ScreenRows; ++r) {
    const ScreenCell* cells = Row(r);
    for (int c = 0; c < ScreenColumns; ++c) *out++ = static_cast<char>(cells[c].ch);
    *out++ = '\n';
  }
  for (int r = 1; r <= ScreenRows; ++r) {
    const ScreenCell* cells = Row(r);
    for (int c = 0; c < ScreenColumns; ++c) {
      *out++ = hex[cells[c].attr >> 4];
      *out++ = hex[cells[c].attr & 15];
    }
    *out++ = '\n';
  }
}

std::string ScreenDumpText() {
  std::string text(ScreenDumpSize, ' ');
  FormatScreenDump(text.data());
  return text;
}
