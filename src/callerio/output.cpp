#include "callerio/output.h"

#include <algorithm>

#include "callerio/color.h"
#include "console/carrier.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/doorfiles.h"
#include "kit/door_state.h"
#include "platform/ansi.h"

namespace {

constexpr size_t TypeAheadMax = 128;
constexpr int16_t CancelMark = 2000;  // LineCount from here on: output was cancelled

// The caller's bytes of the DisplayText call under way. Its pieces go to the
// serial driver together, at the end of the call or before a sysop key is
// handled, so the caller gets them in the same order as piece by piece.
std::string pendingRemote;

void SendPendingRemote() {
  if (pendingRemote.empty()) return;
  // A send may lead to output of its own (an error report): it starts afresh.
  std::string bytes;
  bytes.swap(pendingRemote);
  SendRemote(bytes);
  bytes.clear();
  if (pendingRemote.empty()) pendingRemote.swap(bytes);
}

// Takes one local key, if any, so sysop keys work while output streams.
void PollLocalKeyboard() {
  if (!LocalKeyPressed()) return;
  SendPendingRemote();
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
void OutputPiece(const char* data, size_t size, int x, int y) {
  if (!door.LocalMode) pendingRemote.append(data, size);
  if (door.DebugLogging) DebugLogWrite(std::string(data, size));
  if (door.PrinterEcho) PrinterWrite(std::string(data, size));
  if (door.PcbSys[0] != '-' || !door.LocalDisplay) return;
  if (y > 23 && door.StatusLines) {
    // The cursor strayed onto the status rows: scroll the window instead.
    LocalGotoXY(x, 23);
    ConsoleWrite("\n");
  }
  if (data[0] == '\n') {
    ConsoleWrite("\n");
    return;
  }
  if (data[0] == '\a' && door.PcbSys[6] == ' ') {
    ++data;
    --size;
  }
  // DosOut's interpreter takes the piece where it lies, without a string of its own.
  AnsiWrite(data, size);
}

// The text of one DisplayText call.
void ShowText(const char* data, size_t size) {
  PollLocalKeyboard();
  while (size > 0) {
    int x = LocalWhereX();
    int y = LocalWhereY();
    // Near the bottom the local screen gets screen-width pieces, so the
    // cursor is looked at again after each one.
    if (y > 20 && size > 1 && static_cast<int>(size) + x > 80) {
      size_t n = static_cast<size_t>(80 - x);
      ShowText(data, n);
      ShowText(data + n, 1);
      data += n + 1;
      size -= n + 1;
      continue;
    }
    OutputPiece(data, size, x, y);
    return;
  }
}

}  // namespace

void DisplayText(const std::string& text) {
  ShowText(text.data(), std::min<size_t>(text.size(), 255));
  SendPendingRemote();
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
