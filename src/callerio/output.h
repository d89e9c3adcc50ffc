// Output to the caller and the local screen: every character the door shows
// passes through DisplayText, which sends to the serial driver, the debug log
// and the printer, and keeps the local status lines in place.
#pragma once

#include <cstdint>
#include <string>

void DisplayText(const std::string& text);
void DisplayChar(uint8_t c);
void NewLine();
void DisplayLine(const std::string& text);
void Bell();
void DisplaySpaces(int n);
void DisplaySpace();
void EraseLine(int width);
// Takes one key from the local keyboard, if one is there: a sysop key is
// served, Ctrl-K cancels output, another key is kept as typed ahead. Output
// does it at every call, so sysop keys work while output streams; a wait
// that shows nothing calls it itself.
void PollLocalKeyboard();

// Whole lines at once, for long listings: the same as DisplayText of each
// line's text and NewLine after it, with the sysop's keys, the carrier and
// the line looked at once for all of them. Each line ends in CR LF and holds
// no other line end; onlyTextAndColours: they hold nothing else that moves
// the cursor or sounds (see AnsiWriteLines).
void DisplayLines(const char* data, size_t size, int lines, bool onlyTextAndColours);
// DisplayLines gives what DisplayText and NewLine give: no debug log or
// printer copy is kept, and the lines cannot reach the status rows.
bool CanDisplayLines();
