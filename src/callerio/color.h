// ANSI colour and cursor control, sent through DisplayText so the caller and
// the local screen receive the same bytes. Palette colours are sent only to
// ANSI callers and never twice in a row.
#pragma once

#include <cstdint>
#include <string>

void GotoXY(int column, int row);
void ClearScreen();
void ClearEol();
std::string ColorCode(int index);
std::string RedCode();
std::string GreenCode();
std::string YellowCode();
std::string MagentaCode();
std::string CyanCode();
std::string WhiteCode();
std::string PlainCode();
void DisplayRed(const std::string& text);
void DisplayGreen(const std::string& text);
void DisplayYellow(const std::string& text);
void DisplayMagenta(const std::string& text);
void DisplayCyan(const std::string& text);
void DisplayWhite(const std::string& text);
void DefaultColor();
void SetColor(int color);
void SetBackground(int color);
