// The node's 80x25 text screen, kept in memory as character and attribute
// cells (code page 437 bytes, PC attributes). These are the BIOS-level
// operations the console device and the ANSI interpreter draw with; the sysop
// terminal shows the same cells.
#pragma once

#include <cstdint>
#include <string>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// Blank screen in attribute 7, cursor home.
void ResetLocalScreen();

// The 80 cells of a row (1..25) as shown, for reading.
const ScreenCell* ScreenRowCells(int row);

// The 80 characters of a row (1-based) as stored, trailing blanks removed.
std::string ScreenRowText(int row);
// The attribute of a cell (1-based).
uint8_t ScreenAttr(int column, int row);
uint8_t ScreenChar(int column, int row);

// Cursor (1-based, kept inside the screen).
void ScreenSetCursor(int column, int row);
int ScreenCursorX();
int ScreenCursorY();

// Stores a character with an attribute at the cursor; the cursor does not move.
void ScreenPutChar(uint8_t ch, uint8_t attr);
// Stores a run of characters from (column, row) on that row, cut at column 80.
void ScreenPutText(int column, int row, const char* text, int length, uint8_t attr);
// Stores a run at the cursor and moves the cursor past it; the run must end
// on the cursor's row.
void ScreenPutRun(const uint8_t* text, int length, uint8_t attr);

// Plain output that may be drawn later: text, carriage returns and line feeds
// are queued with the cursor moved at once, and drawn when the screen is next
// read or changed in any other way. What the queued line feeds scroll off the
// window before then is never drawn: a long listing costs the local screen
// only its last window of lines.
//
// Text at the cursor, in one attribute; it holds no CR or LF (those are the
// calls below). A run reaching column 80 is stored and the cursor moved as
// by ScreenPutRun.
void ScreenText(const uint8_t* text, int length, uint8_t attr);
// The cursor to column 1.
void ScreenCarriageReturn();
// One row down; on the window's last row (rows 1..windowBottom) the window
// scrolls up instead, filling its last row with blanks in fillAttr.
void ScreenLineFeed(int windowBottom, uint8_t fillAttr);

// Scrolls the rectangle up by lines (0 or more than its height clears it),
// filling the freed rows with blanks in fillAttr.
void ScreenScrollUp(int left, int top, int right, int bottom, int lines, uint8_t fillAttr);
// Blanks the rectangle with fillAttr.
void ScreenClearRect(int left, int top, int right, int bottom, uint8_t fillAttr);

// Rows changed since the sysop terminal last drew them (bit r-1 for row r).
uint32_t ScreenDirtyRows();
void ScreenClearDirty();
// Something changed (rows or cursor) since the last ScreenClearDirty.
bool ScreenChanged();

// The screen dump: 25 lines of the 80 stored characters, then 25 lines of 160
// hexadecimal digits (each cell's attribute), every line ending in LF.
constexpr int ScreenDumpSize = ScreenRows * (ScreenColumns + 1) + ScreenRows * (2 * ScreenColumns + 1);
// Fills out (ScreenDumpSize bytes) without allocating, so signal handlers may use it.
void FormatScreenDump(char* out);
std::string ScreenDumpText();
