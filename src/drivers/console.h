// The local console device: the node's 80x25 text screen and keyboard as the
// door sees them. Keys come as BIOS codes (an extended key is a 0 followed by
// its scan code); output goes through ConsoleOut (window-aware, LF scrolls the
// window) and DosOut (the ANSI interpreter, as the local ANSI driver did).
#pragma once

#include <cstdint>
#include <string>

void InitLocalConsole();

bool LocalKeyPressed();
uint8_t LocalReadKey();

void LocalGotoXY(int column, int row);
int LocalWhereX();
int LocalWhereY();
void LocalClearScreen();
void LocalClearEol();
void LocalScrollUp();
// ConsoleOut's line feed: one row down, scrolling the window on its last row.
void LocalLineFeed();
void SetFullWindow();
void SetWindowBottom(int row);
void LocalNormal();
void LocalReverse();
void LocalReverseBlink();

// ConsoleOut: bytes put on the screen at the cursor in LocalAttr.
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);  // text, then CR LF
// DosOut: bytes through the ANSI interpreter.
void DosOutWrite(const std::string& text);
