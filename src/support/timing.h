// Clock readings and waiting. Every wait gives up the processor (blocks until
// input or a short tick) and ends when the clock passes its end or goes back
// past its start, so no wait hangs across midnight.
#pragma once

#include <cstdint>

void GiveUpTime();
void Delay(uint32_t ms);
int32_t SecondsOfDay();
int32_t MsOfDay();
// Milliseconds of the clock since start (a MsOfDay reading), across midnight.
int32_t MsSince(int32_t start);
int16_t MinutesOfDay();
