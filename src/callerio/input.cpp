#include "callerio/input.h"

#include <algorithm>

#include "callerio/charset.h"
#include "callerio/color.h"
#include "callerio/output.h"
#include "console/carrier.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "kit/timelimit.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

constexpr int DiskReadError = 100;

// One line being edited by InputLine.
struct LineEditor {
  std::string& buf;
  size_t maxLen;
  bool hotKey;
};

// A hang-up signal ends a local call too, where no carrier is watched. The
// line is looked at now: a hang-up found by the driver's next look instead
// would go through the carrier check's grace time.
bool CarrierGone() { return HangUpRequested() || (!door.LocalMode && !CarrierPresentNow()); }

uint8_t UpperAz(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// Reads the next character of the sysop's input file; false at its end.
bool ReadInputFile(uint8_t& c) {
  int got = DosRead(door.InputFileHandle, &c, 1);
  if (got < 0) RunTimeError(DiskReadError);
  if (got == 1) return true;
  DosClose(door.InputFileHandle);
  door.InputFileHandle = -1;
  door.InputFileActive = false;
  return false;
}

// What InputLine leaves in its line when the call ended.
constexpr char CallEndedLine[] = "\xE3";
// A local key the editor and the type-ahead drop.
constexpr uint8_t DroppedLocalKey = 0xE3;

// The key sources of GetKey in priority order; waits as long as needed.
Key NextKey() {
  if (!door.TypeAhead.empty()) {
    uint8_t c = static_cast<uint8_t>(door.TypeAhead[0]);
    door.TypeAhead.erase(0, 1);
    return c;
  }
  if (door.InputFileActive) {
    uint8_t c = 0;
    if (ReadInputFile(c)) {
      door.KeyFromCaller = false;
      return c;
    }
  }
  FlushOutput();
  // While waiting, a Ctrl-S from the caller is an ordinary key.
  door.XoffChar = NoXoffChar;
  IdleWatch watch;
  StartIdleWatch(watch);
  for (;;) {
    CheckTimeLimit();
    if (CarrierGone()) door.CallEnded = true;
    if (door.CallEnded) return CarrierLostKey;
    if (LocalKeyPressed()) {
      door.KeyFromCaller = false;
      uint8_t key = LocalReadKey();
      if (key == 0) {
        SysopKey();
        return NoKey;
      }
      return key == DroppedLocalKey ? NoKey : key;
    }
    if (!door.LocalMode) {
      door.KeyFromCaller = true;
      if (!CarrierPresent()) {
        CheckCarrier();
        if (!CarrierPresent()) return CarrierLostKey;
      }
      if (CallerKeyReady()) {
        Key c = ReadCallerKey();
        if (c != CarrierLostKey && c != NoKey) {
          // The echoing driver already put the key on the local screen.
          if (!door.LocalDisplay) {
            if (c >= 32) DosOutWrite("\b \b");
            else if (c == 8) DosOutWrite(" ");
          }
          return c;
        }
      }
    }
    // Bytes held as a possible cursor report become keys after a moment.
    if (CallerBytesHeld()) WaitForInputOrTick();
    else IdleWatchPass(watch);
  }
}

void Rubout(LineEditor& ed) {
  ed.buf.pop_back();
  DisplayText("\b \b");
}

// Adds one typed character; returns CR when it ends a hot-key input, else 0.
uint8_t AddInputChar(LineEditor& ed, uint8_t c) {
  c = InputFilter(c);
  if (c == 0) return 0;
  if (ed.buf.size() >= ed.maxLen) {
    DisplayText("\a\x18\b \b");
    return 0;
  }
  if (LocalWhereX() >= 80) NewLine();
  ed.buf += static_cast<char>(c);
  DisplayChar(c);
  if (ed.hotKey) {
    std::string keep = "0123456789;" + door.CommandKeys;
    if (keep.find(static_cast<char>(UpperAz(c))) == std::string::npos) return '\r';
  }
  return 0;
}

// The low-time warning after an accepted line.
void WarnAfterInput() {
  int16_t minutes = MinutesLeft();
  if (minutes == door.LastWarnMinutes || door.RunMode != '-') return;
  door.LastWarnMinutes = minutes;
  if (minutes < 5) {
    NewLine();
    WarnDisconnect(minutes);
    Bell();
  }
}

}  // namespace

Key GetKey() {
  char mode = door.StatusMode;
  Key key = NextKey();
  ShowStatus(mode);
  return key;
}

Key WaitKey(int ms) {
  int32_t start = MsOfDay();
  int32_t deadline = start + ms;
  for (;;) {
    if (KeyWaiting()) return GetKey();
    int64_t waitMs = deadline - MsOfDay() + 1;
    WaitForInputUntil(CallerBytesHeld() ? std::min<int64_t>(waitMs, WaitTickMs) : waitMs);
    int32_t now = MsOfDay();
    if (now > deadline || now < start) return NoKey;
  }
}

bool KeyWaiting() {
  bool waiting = LocalKeyPressed() || !door.TypeAhead.empty() || HangUpRequested();
  if (door.LocalMode) return waiting;
  return waiting || CallerKeyReady() || !CarrierPresent();
}

void InputLine(std::string& buf, int maxLen) {
  LineEditor ed{buf, static_cast<size_t>(std::clamp(maxLen, 0, 255)), false};
  DefaultColor();
  ed.hotKey = BitSet(door.UserRecord[users::HotKeyFlags], 4) &&
              door.CommandKeys != DefaultCommandKeys();
  if (door.LineCount > 1000) door.TypeAhead.clear();
  door.LineCount = 1;
  DisplayText(buf);
  // Counted in 32 bits: a long board time-out must not wrap to a negative count.
  int32_t secondsLeft = 60 * static_cast<int32_t>(door.Board.KbdTimeout);
  if (secondsLeft <= 0) secondsLeft = 32767;
  for (;;) {
    if (CarrierGone()) door.CallEnded = true;
    if (door.CallEnded) return;
    Key c;
    if (ed.hotKey) {
      DisplayText("\xB0\b");
      c = WaitKey(2000);
      DisplayText(" \b");
      if (!buf.empty() && c == NoKey) c = '\r';
      secondsLeft -= 2;
      if (secondsLeft <= 0) KeyboardTimeExpired();
      if (secondsLeft < 30) Bell();
    } else {
      c = GetKey();
    }
    switch (c) {
      case '\r':
      case '\n':
      case NoKey:
        break;
      case 27:
        while (!buf.empty()) Rubout(ed);
        break;
      case '\t':
        do {
          if (AddInputChar(ed, ' ') == '\r') c = '\r';
        } while (c != '\r' && buf.size() < ed.maxLen && buf.size() % 8 != 0);
        break;
      case 8:
      case 127:
        if (!buf.empty()) Rubout(ed);
        break;
      case 11:
        CancelOutput();
        break;
      case CarrierLostKey:
        CheckCarrier();
        buf = CallEndedLine;
        return;
      default:
        if (c >= 32) {
          if (c == ';') ed.hotKey = false;
          if (AddInputChar(ed, static_cast<uint8_t>(c)) == '\r') c = '\r';
        } else {
          DisplayText("\x18\x18\x18\b\b\b   \b\b\b");
        }
    }
    if (CarrierGone()) door.CallEnded = true;
    if (door.CallEnded) return;
    if (c == '\r') break;
  }
  WarnAfterInput();
}

void InputString(std::string& buf, int maxLen, bool keep) {
  if (!keep) buf.clear();
  InputLine(buf, maxLen);
}

void GetCommand(int eraseWidth) {
  door.CommandLine.clear();
  InputString(door.CommandLine, 255, true);
  UpperCase(door.CommandLine);
  if (eraseWidth > 0) {
    EraseLine((static_cast<int>(door.CommandLine.size()) + eraseWidth) & 0xFF);
  } else {
    NewLine();
  }
  size_t at = door.CommandLine.find(" NS");
  if (at == std::string::npos) at = door.CommandLine.find(";NS");
  if (at != std::string::npos && at + 3 == door.CommandLine.size()) {
    door.CommandLine.resize(at);
    door.LineCount = -30000;
  }
}

void DisplayPrompt(const std::string& prompt, const std::string& hint) {
  DisplayYellow(Cut(prompt, 80));
  DisplaySpace();
  DisplayGreen(Cut(hint, 80));
}

void PromptCommand(const std::string& prompt, const std::string& hint) {
  do {
    DisplayPrompt(prompt, hint);
    GetCommand(0);
  } while (door.LineCount >= 2000 && !door.CallEnded);
}

void PromptNone(const std::string& prompt, const std::string& hint) {
  ResetCommandKeys();
  PromptCommand(prompt, Cut(hint + door.NoneHint, 80));
}

std::string DefaultCommandKeys() {
  std::string keys;
  auto add = [&keys](int from, int to) {
    for (int c = from; c <= to; c++) keys += static_cast<char>(c);
  };
  add(33, 44);
  add(32, 32);
  add(45, 47);
  add(32, 32);
  add(58, 58);
  add(60, 96);
  return keys;
}

void ResetCommandKeys() { door.CommandKeys = DefaultCommandKeys(); }

void ForceEnter() {
  door.TypeAhead = "\r";
  door.LineCount = 2000;
}

uint8_t InputFilter(uint8_t c) {
  if (door.Board.AllowAllChars) return c;
  bool dropped = c <= 7 || (c >= 10 && c <= 12) || (c >= 14 && c <= 26) || c == 30 ||
                 (c >= 128 && c <= 168) || (c >= 224 && c <= 246) || c >= 251;
  return dropped ? 0 : c;
}
