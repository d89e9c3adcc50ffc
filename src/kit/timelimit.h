// The caller's time: minutes used and left, the daily event rule, the time
// limit check and time credit.
#pragma once

#include <cstdint>

int16_t MinutesUsed();
int16_t MinutesLeft();
int16_t MinutesUntilEvent();
bool CheckEventTime(int mode);
void CheckTimeLimit();
void AddTimeCredit(int32_t seconds);
void AccountTime();
