#include "drivers/console.h"

#include "kit/door_state.h"
#include "platform/screen.h"

namespace {

// Moves one row down, scrolling the window when the row is its last one.
void NextRow(int& row) {
  if (row == door.WindowBottom)
    LocalScrollUp();
  else if (row < ScreenRows)
    ++row;
}

}  // namespace

void LocalGotoXY(int column, int row) { ScreenSetCursor(column, row); }
int LocalWhereX() { return ScreenCursorX(); }
int LocalWhereY() { return ScreenCursorY(); }

void LocalClearScreen() {
  ScreenClearRect(1, 1, ScreenColumns, ScreenRows, door.LocalAttr);
  LocalGotoXY(1, 1);
}

void LocalClearEol() {
  ScreenClearRect(ScreenCursorX(), ScreenCursorY(), ScreenColumns, ScreenCursorY(), door.LocalAttr);
}

void LocalScrollUp() { ScreenScrollUp(1, 1, ScreenColumns, door.WindowBottom, 1, door.LocalAttr); }

void SetFullWindow() {
  door.WindowTop = 1;
  door.WindowBottom = ScreenRows;
}

void SetWindowBottom(int row) {
  door.WindowTop = 1;
  door.WindowBottom = static_cast<uint8_t>(row);
}

void LocalNormal() { door.LocalAttr = 0x0F; }
void LocalReverse() { door.LocalAttr = 0x70; }
void LocalReverseBlink() { door.LocalAttr = 0xF0; }

void ConsoleWrite(const std::string& text) {
  int column = ScreenCursorX();
  int row = ScreenCursorY();
  for (unsigned char ch : text) {
    switch (ch) {
      case 8:
        if (column > 1) --column;
        break;
      case 9:
        column = (column + 8) & 0xF8;
        if (column > ScreenColumns) column = ScreenColumns;
        break;
      case 10:
        NextRow(row);
        break;
      case 13:
        column = 1;
        break;
      default:
        ScreenSetCursor(column, row);
        ScreenPutChar(ch, door.LocalAttr);
        if (column == ScreenColumns) {
          column = 1;
          NextRow(row);
        } else {
          ++column;
        }
    }
  }
  ScreenSetCursor(column, row);
}

void ConsoleWriteLine(const std::string& text) { ConsoleWrite(text + "\r\n"); }
