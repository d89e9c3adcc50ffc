#include "callerio/output.h"

#include "callerio/color.h"
#include "console/carrier.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/doorfiles.h"
#include "kit/door_state.h"
#include "support/strings.h"

namespace {

constexpr size_t TypeAheadMax = 128;
constexpr int16_t CancelMark = 2000;  // LineCount from here on: output was cancelled

// Takes one local key, if any, so sysop keys work while output streams.
void PollLocalKeyboard() {
  if (!LocalKeyPressed()) return;
  uint8_t key = LocalReadKey();
  if (key == 0) {
    SysopKey();
  } else if (key == 11) {
    CancelOutput();
  } else if (key == CarrierLostKey) {
    return;
  } else if (door.TypeAhead.size() < TypeAheadMax) {
    door.TypeAhead += static_cast<char>(key);
  }
}

// Sends one piece to every destination; (x, y) is the local cursor before it.
void OutputPiece(const std::string& text, int x, int y) {
  if (!door.LocalMode) SendRemote(text);
  if (door.DebugLogging) DebugLogWrite(text);
  if (door.PrinterEcho) PrinterWrite(text);
  if (door.PcbSys[0] != '-' || !door.LocalDisplay) return;
  if (y > 23 && door.StatusLines) {
    // The cursor strayed onto the status rows: scroll the window instead.
    LocalGotoXY(x, 23);
    ConsoleWrite("\n");
  }
  if (text[0] == '\n') {
    ConsoleWrite("\n");
    return;
  }
  if (text[0] == '\a' && door.PcbSys[6] == ' ') {
    DosOutWrite(text.substr(1));
    return;
  }
  DosOutWrite(text);
}

}  // namespace

void DisplayText(const std::string& text) {
  std::string rest = Cut(text, 255);
  PollLocalKeyboard();
  while (!rest.empty()) {
    int x = LocalWhereX();
    int y = LocalWhereY();
    // Near the bottom the local screen gets screen-width pieces, so the
    // cursor is looked at again after each one.
    if (y > 20 && rest.size() > 1 && static_cast<int>(rest.size()) + x > 80) {
      size_t n = static_cast<size_t>(80 - x);
      DisplayText(rest.substr(0, n));
      DisplayChar(static_cast<uint8_t>(rest[n]));
      rest.erase(0, n + 1);
      continue;
    }
    OutputPiece(rest, x, y);
    return;
  }
}

void DisplayChar(uint8_t c) { DisplayText(std::string(1, static_cast<char>(c))); }

void NewLine() {
  WaitTransmitRoom();
  DisplayChar('\r');
  DisplayChar('\n');
  // Counting never reaches the cancel mark by itself: a long listing shown
  // without More prompts must not stop as if the caller had cancelled it.
  if (door.LineCount != CancelMark - 1) door.LineCount = static_cast<int16_t>(door.LineCount + 1);
  CheckCarrier();
}

void DisplayLine(const std::string& text) {
  DisplayText(text);
  NewLine();
}

void Bell() { DisplayChar('\a'); }

void DisplaySpaces(int n) { DisplayText(std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ')); }

void DisplaySpace() { DisplaySpaces(1); }

void EraseLine(int width) {
  if (door.GraphicsMode) {
    DisplayText("\r\x1b[K");
  } else {
    DisplayChar('\r');
    DisplaySpaces(width & 0xFF);
    DisplayChar('\r');
  }
  DefaultColor();
}
