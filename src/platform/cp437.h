// Code page 437, the PC's character set, to and from Unicode: the screen
// stores CP437 bytes, the sysop's terminal shows and types UTF-8.
#pragma once

#include <cstdint>
#include <string>

char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte for a Unicode character, or -1 when the code page has none.
int UnicodeToCp437(char32_t code);
void AppendUtf8(std::string& out, char32_t code);
