/*
 * Turns cursor moves, screen clears and colours into ANSI sequences sent through DisplayText.
 * ColorCode takes palette entries from door.ColorTable only in graphics mode and returns nothing
 * when the code equals door.LastColorCode. SetColor and SetBackground keep door's current colour,
 * background, blink flag and LocalAttr in step with what they send.
 */
#include "callerio/color.h"

#include "callerio/output.h"
#include "kit/door_state.h"
#include "support/strings.h"

namespace {

// PC colour numbers in the order of the ANSI colours 30..37 (red and blue
// exchanged, likewise yellow and cyan).
constexpr int AnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

void GotoXY(int column, int row) {
  // Positions outside 80 by 25 are ignored; the sequence names the row before the column.
  if (column < 1 || column > 80 || row < 1 || row > 25) return;
  DisplayText("\x1b[" + IntToStr(static_cast<int16_t>(row)) + ";" +
              IntToStr(static_cast<int16_t>(column)) + "f");
}

void ClearScreen() { DisplayText("\x1b[2J"); }

void ClearEol() { DisplayText("\x1b[K"); }

std::string ColorCode(int index) {
  if (index < 0 || index >= static_cast<int>(door.ColorTable.size())) return "";
  std::string candidate;
  if (door.GraphicsMode) candidate = Cut("\x1b[" + door.ColorTable[index] + "m", 20);
  if (candidate == door.LastColorCode) return "";
  // The remembered code is cut to 8 bytes, so a longer code never matches and is sent every time.
  door.LastColorCode = Cut(candidate, 8);
  return candidate;
}

std::string RedCode() { return ColorCode(1); }
std::string GreenCode() { return ColorCode(2); }
std::string YellowCode() { return ColorCode(3); }
std::string MagentaCode() { return ColorCode(5); }
std::string CyanCode() { return ColorCode(6); }
std::string WhiteCode() { return ColorCode(7); }
std::string PlainCode() { return ColorCode(8); }

void DisplayRed(const std::string& text) { DisplayText(RedCode() + text); }
void DisplayGreen(const std::string& text) { DisplayText(GreenCode() + text); }
void DisplayYellow(const std::string& text) { DisplayText(YellowCode() + text); }
void DisplayMagenta(const std::string& text) { DisplayText(MagentaCode() + text); }
void DisplayCyan(const std::string& text) { DisplayText(CyanCode() + text); }
void DisplayWhite(const std::string& text) { DisplayText(WhiteCode() + text); }

void DefaultColor() { DisplayText(ColorCode(0)); }

void SetBackground(int color) {
  if (color < 0 || color > 7) return;
  door.CurBackground = static_cast<uint8_t>(color);
  DisplayText("\x1b[4" + std::to_string(AnsiColor[color]) + "m");
  // Keeps LocalAttr's blink and foreground bits and sets the background in bits 4 to 6: colour 3
  // adds 48.
  door.LocalAttr = static_cast<uint8_t>((door.LocalAttr & 0x8F) + 16 * color);
}

void SetColor(int color) {
  if (!((color >= 0 && color <= 15) || (color >= 128 && color <= 143))) return;
  door.CurColor = static_cast<uint8_t>(color);
  door.CurBlink = false;
  // The reset also clears the background, so it is sent again before the foreground.
  DisplayText("\x1b[0m");
  SetBackground(door.CurBackground);
  if (color >= 128) {
    color -= 128;
    door.CurBlink = true;
    DisplayText("\x1b[5m");
  }
  std::string bright = color >= 8 ? "1;" : "";
  // Colour 12 gives "1;" and AnsiColor[4], which is 1: ESC [1;31m.
  DisplayText("\x1b[" + bright + "3" + std::to_string(AnsiColor[color & 7]) + "m");
  door.LocalAttr = static_cast<uint8_t>(color + (door.LocalAttr & 0x70));
}
