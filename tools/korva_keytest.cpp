// korva_keytest: checks the sysop terminal the door will use. Shows a colour
// chart in the PC's sixteen colours and the BIOS codes of each key pressed
// (an extended key as 0 and its scan code); Esc twice quits.
#include <string>

#include "drivers/console.h"
#include "kit/door_state.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

// The SGR parameters of PC colour 0..15 as the door sends them.
std::string ForegroundCode(int color) {
  static const char* ansi = "04261537";
  std::string code = color >= 8 ? "1;3" : "3";
  return code + ansi[color & 7];
}

void ShowColourChart() {
  static const char* names[16] = {"Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Brown", "Grey",
                                  "Dark grey", "Bright blue", "Bright green", "Bright cyan",
                                  "Bright red", "Bright magenta", "Yellow", "White"};
  DosOutWrite("\x1b[0m\x1b[2J\x1b[1;37mKorva key test\x1b[0m\r\n\r\n");
  for (int color = 0; color < 16; ++color) {
    std::string line = "\x1b[0;" + ForegroundCode(color) + "m" + names[color];
    line += std::string(16 - std::string(names[color]).size(), ' ');
    for (int back = 0; back < 8; ++back)
      line += "\x1b[0;" + ForegroundCode(color) + ";4" + "04261537"[back] + "m Ab ";
    DosOutWrite(line + "\x1b[0m\r\n");
  }
  DosOutWrite("\x1b[5;1;33mBlinking yellow\x1b[0m  \x1b[7mReverse\x1b[0m  Code page 437: \xB0\xB1\xB2 \xC9\xCD\xBB \x01\r\n\r\n");
  DosOutWrite("Press keys to see their BIOS codes; Esc twice quits.\r\n");
}

}  // namespace

int main() {
  InitLocalConsole();
  StartSysopTerminal(false);
  ShowColourChart();
  int escapes = 0;
  while (escapes < 2) {
    uint8_t key = LocalReadKey();
    std::string codes = std::to_string(key);
    if (key == 0) codes += " " + std::to_string(LocalReadKey());
    escapes = key == 27 ? escapes + 1 : 0;
    DosOutWrite("Key: " + codes + "\r\n");
  }
  StopSysopTerminal();
  WriteScreenDump();
  return 0;
}
