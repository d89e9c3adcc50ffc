/*
 * Keeps the caller's time in the PCBOARD.SYS image in door.PcbSys. Minutes are counted from the
 * logon minute held there, and MinutesLeft writes its result back into the image. A daily event
 * can cut the time limit through CheckEventTime, and CheckTimeLimit ends the call once no minutes
 * are left. MinutesLeft runs AccountTime once more than 60 seconds have passed since the last
 * accounting; that adds zero credit and so rechecks the event rule.
 */
#include "kit/timelimit.h"

#include "callerio/output.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

int16_t PcbSysInt(int offset) { return GetInt16(door.PcbSys.data(), offset); }

void SetPcbSysInt(int offset, int value) {
  SetInt16(door.PcbSys.data(), offset, static_cast<int16_t>(value));
}

// The value of a part of the event time; a part that is not a number counts 0.
int PartValue(const std::string& text, size_t from, size_t length) {
  // Example: "12:30" gives 12 from place 0 and 30 from place 3, while " 9:xx" gives 9 and 0.
  std::string part = from < text.size() ? text.substr(from, length) : "";
  TrimLeft(part);
  TrimRight(part);
  if (part.empty()) return 0;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Minutes since logon at the given minute of the day.
int16_t MinutesUsedAt(int now) {
  int logon = PcbSysInt(pcbsys::LogonMinutes);
  // Time used counts across midnight: a logon at minute 1430 with the clock at minute 10 gives 20.
  if (now < logon) now += 1440;
  return static_cast<int16_t>(now - logon);
}

}  // namespace

int16_t MinutesUsed() { return MinutesUsedAt(MinutesOfDay()); }

int16_t MinutesLeft() {
  // One clock reading serves both figures: this runs for every line shown.
  int32_t seconds = SecondsOfDay();
  // Gives the seconds since the last accounting, wrapped into a day so that a count crossing
  // midnight stays positive.
  int32_t since = (seconds - door.LastAccounting) % 86400;
  if (since < 0) since += 86400;
  if (since > 60) {
    AccountTime();
    seconds = SecondsOfDay();
  }
  // Example: a limit of 60, a logon at minute 600 and the clock at minute 630 leave 30.
  int16_t left = static_cast<int16_t>(PcbSysInt(pcbsys::TimeLimit) - MinutesUsedAt(seconds / 60));
  SetPcbSysInt(pcbsys::MinutesLeft, left);
  return left;
}

int16_t MinutesUntilEvent() {
  if (!door.Board.EventActive) return 9999;
  const std::string& time = door.Board.EventTime;
  int event = 60 * PartValue(time, 0, 2) + PartValue(time, 3, 2);
  int logon = PcbSysInt(pcbsys::LogonMinutes);
  // The event and the clock each move past midnight when they fall before the logon minute, and
  // the margin is taken off the result.
  if (event < logon) event += 1440;
  int now = MinutesOfDay();
  if (now < logon) now += 1440;
  return static_cast<int16_t>(event - (now + door.Board.EventMargin));
}

bool CheckEventTime(int mode) {
  if (!door.Board.EventActive) return false;
  // If the event comes before the caller's time runs out, the limit drops by the difference.
  // Example: 45 left and 30 until the event lower the limit by 15. The notice is shown only while
  // EventNoticeDue is set.
  if (!door.Board.SkipEventCut && MinutesUntilEvent() < MinutesLeft()) {
    if (door.EventNoticeDue) {
      NewLine();
      DisplayLine("Time limit reduced because an event is scheduled in " +
                  IntToStr(MinutesUntilEvent()) + " minutes.");
      door.EventNoticeDue = false;
    }
    SetPcbSysInt(pcbsys::TimeLimit,
                 PcbSysInt(pcbsys::TimeLimit) + (MinutesUntilEvent() - MinutesLeft()));
  }
  if (mode == 1) return MinutesLeft() >= MinutesUntilEvent();
  // In other modes the result is true once the event's own time, without the margin, is reached.
  return MinutesUntilEvent() + door.Board.EventMargin < 1;
}

void CheckTimeLimit() {
  if (door.InCheckTimeLimit) return;
  door.InCheckTimeLimit = true;
  // Only run modes '-' and 'N' end a call, and never while chat is active.
  if ((door.RunMode == '-' || door.RunMode == 'N') && !door.ChatActive && MinutesLeft() <= 0 &&
      !door.CallEnded) {
    door.CallEnded = true;
    SetCallEndReason("the end of the caller's time");
    NewLine();
    ShowMessage("Time Limit Exceeded!", true);
  }
  door.InCheckTimeLimit = false;
}

void AddTimeCredit(int32_t seconds) {
  // CheckEventTime calls MinutesLeft, which can call AccountTime and so come back here; the flag
  // stops that loop.
  if (door.InAddTimeCredit) return;
  door.InAddTimeCredit = true;
  // Only whole minutes count: 119 seconds adds 1.
  int32_t minutes = seconds / 60;
  door.LastCredit = static_cast<int16_t>(minutes);
  SetPcbSysInt(pcbsys::TimeCredit, PcbSysInt(pcbsys::TimeCredit) + minutes);
  CheckEventTime(1);
  door.InAddTimeCredit = false;
}

void AccountTime() {
  AddTimeCredit(0);
  door.LastAccounting = SecondsOfDay();
}
