#include "callerio/output.h"

#include <algorithm>
#include <cstring>

#include "callerio/charset.h"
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

// The caller's bytes of a DisplayText call cut into pieces (at most 255; an
// error report's output met on the way may join them). They go to the serial
// driver together, at the end of the call or before a sysop key is handled,
// so the caller gets them in the same order as piece by piece.
char pendingRemote[1024];
size_t pendingLength = 0;

void SendPendingRemote() {
  if (pendingLength == 0) return;
  // A send may lead to output of its own (an error report): it starts afresh.
  char bytes[sizeof pendingRemote];
  size_t length = pendingLength;
  std::memcpy(bytes, pendingRemote, length);
  pendingLength = 0;
  SendCallerText(bytes, length);
}

}  // namespace

void PollLocalKeyboard() {
  // In a chat the sysop's keys wait for the chat's own GetKey, which marks
  // them as local: as type-ahead a sysop's ESC could pass for the caller's.
  if (door.ChatActive || !LocalKeyPressed()) return;
  SendPendingRemote();
  uint8_t key = LocalReadKey();
  if (key == 0) {
    SysopKey();
  } else if (key == 11) {
    CancelOutput();
  } else if (key == 0xE3) {
    return;  // a local 0xE3 is dropped, as in the line editor
  } else if (door.TypeAhead.size() < TypeAheadMax) {
    door.TypeAhead += static_cast<char>(key);
  }
}

namespace {

// Shows one piece on the local screen; (x, y) is the cursor before it. A line
// end (CR LF) is one piece whose LF is ConsoleOut's, as when the two are
// shown one by one. The screen is kept whole while the sysop has the display
// off (F9): only its drawing on the sysop's terminal stops then.
void ShowLocally(const char* data, size_t size, int x, int y, bool lineEnd) {
  if (!door.LocalDisplay) return;
  if (y > 23 && door.StatusLines) {
    // The cursor strayed onto the status rows: scroll the window instead.
    LocalGotoXY(x, 23);
    ConsoleWrite("\n");
  }
  if (lineEnd) {
    AnsiCarriageReturn();
    LocalLineFeed();
    return;
  }
  if (data[0] == '\n') {
    LocalLineFeed();
    return;
  }
  if (data[0] == '\a' && door.PcbSys[6] == ' ') {
    ++data;
    --size;
  }
  // DosOut's interpreter takes the piece where it lies, without a string of its own.
  AnsiWrite(data, size);
}

// Sends one piece to every destination. A whole DisplayText call or line end
// goes to the serial driver at once; the pieces of a text cut up for the
// local screen are held and go together.
void OutputPiece(const char* data, size_t size, int x, int y, bool whole, bool lineEnd = false) {
  if (door.DebugLogging) DebugLogWrite(std::string(data, size));
  if (door.PrinterEcho) PrinterWrite(std::string(data, size));
  ShowLocally(data, size, x, y, lineEnd);
  if (door.LocalMode) return;
  if (whole && pendingLength == 0) {
    SendCallerText(data, size);
    return;
  }
  size_t taken = std::min(size, sizeof pendingRemote - pendingLength);
  std::memcpy(pendingRemote + pendingLength, data, taken);
  pendingLength += taken;
}

// The text of one DisplayText call (whole), or a piece of it.
void ShowText(const char* data, size_t size, bool whole) {
  PollLocalKeyboard();
  while (size > 0) {
    int x = LocalWhereX();
    int y = LocalWhereY();
    // Near the bottom the local screen gets screen-width pieces, so the
    // cursor is looked at again after each one.
    if (y > 20 && size > 1 && static_cast<int>(size) + x > 80) {
      size_t n = static_cast<size_t>(80 - x);
      ShowText(data, n, false);
      ShowText(data + n, 1, false);
      data += n + 1;
      size -= n + 1;
      whole = false;
      continue;
    }
    OutputPiece(data, size, x, y, whole);
    return;
  }
}

// CR LF as one piece. The screen-width rule near the bottom would cut it
// into the same CR and LF pieces.
void ShowLineEnd() {
  PollLocalKeyboard();
  OutputPiece("\r\n", 2, LocalWhereX(), LocalWhereY(), true, true);
}

bool LocalScreenShown() { return door.LocalDisplay; }

}  // namespace

bool CanDisplayLines() {
  if (door.DebugLogging || door.PrinterEcho || pendingLength > 0) return false;
  if (!LocalScreenShown() || !door.StatusLines) return true;
  // Near the status rows a piece is first moved back into the window.
  return LocalWhereY() <= door.WindowBottom && door.WindowBottom <= 23;
}

void DisplayLines(const char* data, size_t size, int lines, bool onlyTextAndColours) {
  PollLocalKeyboard();
  if (LocalScreenShown()) AnsiWriteLines(data, size, door.LocalAttr, onlyTextAndColours);
  // Counted before sending: a cancel met on the way marks the count after it.
  int count = door.LineCount;
  if (count < CancelMark - 1) door.LineCount = static_cast<int16_t>(std::min(count + lines, CancelMark - 1));
  if (!door.LocalMode) SendCallerBlock(data, size);
  CheckCarrier();
}

void DisplayText(const std::string& text) {
  ShowText(text.data(), std::min<size_t>(text.size(), 255), true);
  SendPendingRemote();
}

void DisplayChar(uint8_t c) { DisplayText(std::string(1, static_cast<char>(c))); }

void NewLine() {
  WaitTransmitRoom();
  ShowLineEnd();
  SendPendingRemote();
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
