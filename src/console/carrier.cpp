#include "console/carrier.h"

#include <algorithm>

#include "callerio/output.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/timelimit.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

constexpr int32_t CarrierGraceMs = 2000;
constexpr int16_t LogOffWritten = -77;

bool ReportsCallEnd() { return door.RunMode == '-' || door.RunMode == 'N'; }

// A local call has no carrier; there only a hang-up signal ends it.
bool CallerGone() { return door.LocalMode ? HangUpRequested() : !CarrierPresent(); }

// The idle watch's longest wait: its counter starts again past this.
constexpr int32_t MaxIdleSeconds = 9999;

// The idle watch acts at these seconds of each minute of a wait (the status
// line, and from 55 on the warning), and at every second from the keyboard
// time-out on.
bool IdleWatchActsAt(int32_t elapsed) {
  if (elapsed > MaxIdleSeconds) return true;
  if (door.Board.KbdTimeout > 0 && elapsed / 60 >= door.Board.KbdTimeout) return true;
  int second = elapsed % 60;
  return second == 2 || second == 30 || second == 55 || second == 58;
}

// Clock milliseconds until a prompt's loop next has something to do when no
// key comes: the next second the idle watch acts at, or the next minute of
// the clock, when the time limit may run out.
int64_t MsUntilIdleWatchActs(const IdleWatch& watch, int32_t elapsed) {
  int32_t next = elapsed + 1;
  while (!IdleWatchActsAt(next)) ++next;
  int64_t now = MsOfDay();
  int64_t action = (int64_t{watch.Start} + next) * 1000;
  int64_t minute = (now / 60000 + 1) * 60000;
  return std::min(action, minute) - now;
}

}  // namespace

void CheckCarrier() {
  if (door.InCheckCarrier) return;
  door.InCheckCarrier = true;
  if (CallerGone() && !door.CallEnded && door.CloseState != LogOffWritten) {
    Delay(CarrierGraceMs);
    if (CallerGone()) {
      if (ReportsCallEnd()) {
        NewLine();
        ShowMessage("Carrier Lost ...", true);
        door.CarrierLossShown = true;
      }
      door.CallEnded = true;
    }
  }
  door.InCheckCarrier = false;
}

void StartIdleWatch(IdleWatch& watch) {
  watch.Start = SecondsOfDay();
  watch.LastSeen = 0;
}

void IdleWatchPass(IdleWatch& watch) {
  int32_t now = SecondsOfDay();
  int32_t elapsed = now - watch.Start;
  if (elapsed < 0 || elapsed > MaxIdleSeconds) {
    elapsed = 0;
    watch.Start = now;
  }
  if (elapsed == watch.LastSeen) {
    WaitForInputUntil(MsUntilIdleWatchActs(watch, elapsed));
    return;
  }
  if (door.Board.KbdTimeout > 0 && elapsed / 60 >= door.Board.KbdTimeout) KeyboardTimeExpired();
  int second = elapsed % 60;
  if (second == 2 || second == 30 || second == 55 || second == 58) {
    UpdateStatusLine(0);
    if (elapsed >= 55) {
      if (door.ChatActive) {
        watch.Start = now;
      } else {
        ShowStatus('0');
        Bell();
      }
    }
  }
  watch.LastSeen = elapsed;
}

void WatchOutputWait(int32_t waitedSeconds) {
  bool timeUp = ReportsCallEnd() && !door.ChatActive && MinutesLeft() <= 0;
  bool idle = door.Board.KbdTimeout > 0 && waitedSeconds / 60 >= door.Board.KbdTimeout;
  if (!timeUp && !idle) return;
  // The caller does not read: what is held for him is dropped, so the
  // messages and the closing below cannot wait for him again.
  GiveUpUnreadOutput();
  if (idle) KeyboardTimeExpired();
  CheckTimeLimit();
}

void KeyboardTimeExpired() {
  SetCallEndReason("the keyboard time-out");
  NewLine();
  ShowMessage("Keyboard Time Expired!", true);
  // The closing sequence does not run: a drop-file start's caller log gets
  // its closing lines here.
  if (DropFileStarted()) LogCallEnd(false);
  HangUp();
  CloseComPort();
  ExitProgram(0);
}

void HangUp() {
  FlushOutput();
  // A modem needs time to settle when the line ran at another speed than the
  // connection; other lines carry a connection description in these fields.
  const uint8_t* sys = door.PcbSys.data();
  if (LineIsSerialDevice() &&
      !std::equal(sys + pcbsys::ConnectSpeed, sys + pcbsys::ConnectSpeed + 5, sys + pcbsys::PortSpeed)) {
    Delay(5000);
  }
  LowerDtr();
}

void GoOffHook() {
  if (door.LocalMode) return;
  NewLine();
  DosOutWrite("Going Off-Hook ...");
  NewLine();
  door.IgnoreCts = true;
  LowerDtr();
  Delay(800);
  RaiseDtr();
  Delay(200);
  SendRemote("\r");
  FlushOutput();
  Delay(100);
  SendRemote(Cut(door.Board.ModemOffHook + "\r", 255));
  FlushOutput();
  Delay(500);
  LowerDtr();
}

void ForcedDisconnect() {
  SetCallEndReason("the sysop's disconnect");
  door.CallEnded = true;
  NewLine();
  ShowMessage("Automatic Disconnect Completed!", true);
}

void LogSilentCarrierLoss() {
  if (door.CarrierLossShown || !ReportsCallEnd() || !CallerGone()) return;
  NewLine();
  ShowMessage("Carrier Lost ...", true);
  door.CarrierLossShown = true;
}
