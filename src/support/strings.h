// Text and number helpers shared by the whole door: conversions, trimming and
// padding, date and time texts, path joining. Texts follow the length rules of
// the board's 255-character strings: "cut to n" keeps the first n characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The first n characters of text.
std::string Cut(const std::string& text, size_t n);

std::string TwoDigits(int n);
std::string DayText();
std::string MonthText();
std::string YearText();
std::string DateText();  // MM-DD-YY
std::string TimeText();  // HH:MM

std::string IntToStr(int16_t n);
std::string LongToStr(int32_t n);
std::string HexWord(uint16_t n);
int32_t DigitsValue(const std::string& text);
int16_t DigitsInt(const std::string& text);
uint16_t DigitsWord(const std::string& text);

void UpperCase(std::string& text);
std::string UpperCased(std::string text);
void TrimRight(std::string& text);
void TrimLeft(std::string& text);
std::string PadRight(const std::string& text, int n);
// The lines of a text: each ends at LF (a CR before it is dropped); the last
// needs no LF.
std::vector<std::string> SplitLines(const std::string& text);
void ReplaceAll(std::string& text, const std::string& oldText, const std::string& newText);
bool EnvIsOn(const char* name);
bool BitSet(uint8_t value, uint8_t mask);

// Paths, whole (the host's names are longer than DOS's). The separator follows
// the style of dir: "/" for a POSIX-style path (a "/" and no "\"), else "\".
char SeparatorFor(const std::string& path);
// The folder with its closing separator, in the style of its path.
std::string WithSeparator(const std::string& dir);
std::string MakePath(const std::string& dir, const std::string& name);
std::string JoinPath(const std::string& a, const std::string& b, const std::string& c);
std::string FileNameOnly(const std::string& path);
std::string DirOnly(const std::string& path);
