// The ANSI interpreter behind DosOut: draws the caller's byte stream (text,
// CR, LF, BS, TAB, BEL and the cursor, erase and colour sequences of a PC ANSI
// driver) into the local text screen. Line feeds and wraps scroll only rows
// 1..door.WindowBottom, so the status lines below the window stay.
#pragma once

#include <cstddef>
#include <cstdint>

void AnsiWrite(const char* data, size_t length);
// Draws whole lines, each ending in CR LF: each line's text as by AnsiWrite,
// each line end as AnsiCarriageReturn and a line feed that fills with
// lineFeedAttr. When the lines hold only text and colour sequences (ESC [
// digits and ';' m; no BEL, BS, TAB or other ESC), the lines that would
// scroll out of the window unseen are not drawn, only their colours taken:
// the screen ends as if every byte had been drawn.
void AnsiWriteLines(const char* data, size_t length, uint8_t lineFeedAttr, bool onlyTextAndColours);
// AnsiWrite of a lone CR: it ends any sequence half read and returns the cursor.
void AnsiCarriageReturn();
// The attribute the interpreter currently draws in.
uint8_t AnsiAttr();
// Back to the start-up state: attribute 7, no sequence half read, no saved cursor.
void ResetAnsi();
