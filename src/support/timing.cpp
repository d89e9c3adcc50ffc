#include "support/timing.h"

#include "platform/clock.h"
#include "platform/wait.h"

void GiveUpTime() { WaitForInputOrTick(); }

void Delay(uint32_t ms) {
  int32_t start = MsOfDay();
  int64_t end = int64_t{start} + ms;
  for (;;) {
    GiveUpTime();
    int32_t now = MsOfDay();
    if (now > end || now < start) return;
  }
}

int32_t SecondsOfDay() {
  ClockTime now = ClockNow();
  return now.hour * 3600 + now.minute * 60 + now.second;
}

int32_t MsOfDay() {
  ClockTime now = ClockNow();
  return now.hour * 3600000 + now.minute * 60000 + now.second * 1000 + now.hundredths * 10;
}

int16_t MinutesOfDay() {
  ClockTime now = ClockNow();
  return static_cast<int16_t>(now.hour * 60 + now.minute);
}
