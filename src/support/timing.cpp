/*
 * Clock readings of the day in seconds, milliseconds or minutes from the platform clock, and a
 * delay that waits on input or ticks until its end passes.
 */
#include "support/timing.h"

#include "platform/clock.h"
#include "platform/wait.h"

void GiveUpTime() { WaitForInputOrTick(); }

void Delay(uint32_t ms) {
  int32_t start = MsOfDay();
  int64_t end = int64_t{start} + ms;
  for (int32_t now = start;;) {
    WaitForInputUntil(end - now + 1);
    now = MsOfDay();
    if (now > end || now < start) return;
  }
}

int32_t SecondsOfDay() { return ClockMsOfDay() / 1000; }

int32_t MsOfDay() { return ClockMsOfDay(); }

int32_t MsSince(int32_t start) {
  int32_t elapsed = MsOfDay() - start;
  // A negative difference means midnight passed; adding a day fixes it: start 86399000, now 1000
  // gives -86398000 + 86400000 = 2000.
  return elapsed < 0 ? elapsed + 24 * 60 * 60 * 1000 : elapsed;
}

int16_t MinutesOfDay() { return static_cast<int16_t>(ClockMsOfDay() / 60000); }
