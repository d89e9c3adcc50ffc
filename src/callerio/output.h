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
