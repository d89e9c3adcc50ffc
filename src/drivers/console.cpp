/*
 * Drives the local text screen and keyboard through the platform screen and key queue, and keeps
 * the scroll window (WindowTop to WindowBottom) and the current attribute in door state.
 * ConsoleWrite handles bell, backspace, tab, line feed and carriage return itself, and wraps and
 * scrolls inside the window; DosOutWrite sends bytes to the ANSI interpreter instead. LocalReadKey
 * splits an extended key into a 0 and, on the next call, its scan code, which is kept in
 * door.PendingScan.
 */
#include "drivers/console.h"

#include <algorithm>

#include "kit/door_state.h"
#include "platform/ansi.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/wait.h"

namespace {

// After a character in column 80: the row grows inside the window, and on or
// below its last row the window scrolls.
void WrapRow(int row) {
  // Above the window's last row the cursor moves down one row; on or below it the window scrolls
  // and the cursor stays on its row.
  if (row < door.WindowBottom) {
    ScreenSetCursor(1, row + 1);
  } else {
    LocalScrollUp();
    ScreenSetCursor(1, row);
  }
}

}  // namespace

void InitLocalConsole() {
  InitScreenDump();
  OpenLocalKeysFile();
}

bool LocalKeyPressed() {
  if (door.PendingScan != 0) return true;
  RefreshSysopTerminal(false);
  return LocalKeyQueued();
}

uint8_t LocalReadKey() {
  if (door.PendingScan != 0) {
    uint8_t scan = door.PendingScan;
    door.PendingScan = 0;
    return scan;
  }
  // While no key is queued, the sysop's terminal is refreshed and the loop sleeps until input
  // arrives or a tick passes.
  while (!LocalKeyQueued(true)) {
    RefreshSysopTerminal(true);
    WaitForInputOrTick();
  }
  BiosKey key = TakeLocalKey();
  // An extended key returns its 0 now; its scan code waits for the next call, and LocalKeyPressed
  // reports true until that call takes it.
  if (key.ch == 0) door.PendingScan = key.scan;
  return key.ch;
}

void LocalGotoXY(int column, int row) { ScreenSetCursor(column, row); }
int LocalWhereX() { return ScreenCursorX(); }
int LocalWhereY() { return ScreenCursorY(); }

void LocalClearScreen() {
  ScreenClearRect(1, 1, ScreenColumns, ScreenRows, door.LocalAttr);
  LocalGotoXY(1, 1);
}

void LocalClearEol() {
  // Clears from the cursor to the last column of the cursor's row only.
  ScreenClearRect(ScreenCursorX(), ScreenCursorY(), ScreenColumns, ScreenCursorY(), door.LocalAttr);
}

void LocalLineFeed() { ScreenLineFeed(door.WindowBottom, door.LocalAttr); }

void LocalScrollUp() { ScreenScrollUp(1, 1, ScreenColumns, door.WindowBottom, 1, door.LocalAttr); }

void SetFullWindow() {
  door.WindowTop = 1;
  door.WindowBottom = ScreenRows;
}

void SetWindowBottom(int row) {
  // Setting the bottom also resets the top to row 1, so the window always starts at the first row.
  door.WindowTop = 1;
  door.WindowBottom = static_cast<uint8_t>(row);
}

void LocalNormal() { door.LocalAttr = 0x0F; }
void LocalReverse() { door.LocalAttr = 0x70; }
void LocalReverseBlink() { door.LocalAttr = 0xF0; }

void ConsoleWrite(const std::string& text) {
  for (unsigned char ch : text) {
    int column = ScreenCursorX();
    int row = ScreenCursorY();
    switch (ch) {
      case 7:
        DosOutWrite("\a");
        break;
      case 8:
        if (column > 1) ScreenSetCursor(column - 1, row);
        break;
      case 9:
        // The tab goes to a column that is a multiple of 8, capped at the screen's width: from
        // column 1 it goes to 8, and from 8 or 9 it goes to 16.
        ScreenSetCursor(std::min((column + 8) & 0xF8, ScreenColumns), row);
        break;
      case 10:
        LocalLineFeed();
        break;
      case 13:
        ScreenCarriageReturn();
        break;
      default:
        ScreenPutChar(ch, door.LocalAttr);
        // A character in the last column moves the cursor to the next row through WrapRow instead
        // of past the screen's edge.
        if (column == ScreenColumns) {
          WrapRow(row);
        } else {
          ScreenSetCursor(column + 1, row);
        }
    }
  }
}

void ConsoleWriteLine(const std::string& text) { ConsoleWrite(text + "\r\n"); }

void DosOutWrite(const std::string& text) { AnsiWrite(text.data(), text.size()); }
