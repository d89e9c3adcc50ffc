// The clock seam: every reading of the time of day and every delay go through
// here. The real clock, a fake one for unit tests (time moves only when a wait
// or a test advances it), or KORVA_CLOCK="YYYY-MM-DD HH:MM:SS[xN]" for the real
// binary: the time starts there and runs N times as fast.
#pragma once

#include <cstdint>

struct ClockTime {
  int year, month, day;
  int hour, minute, second, hundredths;
};

ClockTime ClockNow();
// Milliseconds since midnight in steps of 10 (the hundredths of ClockNow);
// cheaper than ClockNow, for checks made at every line.
int32_t ClockMsOfDay();
void UseRealClock();
void UseFakeClock(const ClockTime& start);
void AdvanceFakeClock(int64_t ms);
bool FakeClockInUse();
// Reads KORVA_CLOCK; returns false when it is set but malformed.
bool SetClockFromEnvironment();
// Real milliseconds that pass for ms of clock time (speed factor applied).
int64_t RealMsFor(int64_t ms);
