// Conversions of the Microsoft Binary Format reals the board keeps in its files.
#pragma once

#include <cstdint>

int32_t MbfToLong(const uint8_t mbf[4]);
void LongToMbf(int32_t value, uint8_t mbf[4]);
int32_t MbfDoubleToLong(const uint8_t mbf[8]);
