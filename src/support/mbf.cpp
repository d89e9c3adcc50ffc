/*
 * Converts between 32-bit integers and the 4-byte and 8-byte MBF reals: the last byte is the
 * exponent (0 means zero), the byte before it holds the sign in its top bit, and the mantissa has
 * an implied leading 1, so a value is mantissa × 2^(exponent − 129 − fraction bits).
 */
#include "support/mbf.h"

#include <cstdint>

int32_t MbfToLong(const uint8_t mbf[4]) {
  int exponent = mbf[3];
  if (exponent == 0) return 0;
  bool negative = (mbf[2] & 0x80) != 0;
  // The implied top bit is put back, giving a 24-bit mantissa; for 1 (exponent 129) it is
  // 0x800000, and shift −23 turns it into 1.
  uint64_t mantissa = (uint64_t{(mbf[2] & 0x7Fu) | 0x80u} << 16) | (uint64_t{mbf[1]} << 8) | mbf[0];
  int shift = exponent - 129 - 23;
  if (shift > 8) return 0;  // 2^32 or more
  // Fraction bits are dropped before the sign is applied, so the result is cut toward zero.
  uint64_t magnitude = shift >= 0 ? mantissa << shift : (-shift >= 24 ? 0 : mantissa >> -shift);
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < -2147483646 || value > 2147483647) return 0;
  return static_cast<int32_t>(value);
}

void LongToMbf(int32_t value, uint8_t mbf[4]) {
  if (value == 0) {
    mbf[0] = mbf[1] = mbf[2] = mbf[3] = 0;
    return;
  }
  uint32_t a = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int k = 31;
  while (!(a & (1u << k))) --k;
  uint32_t m = (k >= 23 ? a >> (k - 23) : a << (23 - k)) & 0x7FFFFF;
  mbf[0] = static_cast<uint8_t>(m);
  mbf[1] = static_cast<uint8_t>(m >> 8);
  mbf[2] = static_cast<uint8_t>((m >> 16) | (value < 0 ? 0x80 : 0));
  mbf[3] = static_cast<uint8_t>(129 + k);
}

// Values beyond the 32-bit range give the nearest end of the range.
int32_t MbfDoubleToLong(const uint8_t mbf[8]) {
  int exponent = mbf[7];
  if (exponent == 0) return 0;
  bool negative = (mbf[6] & 0x80) != 0;
  uint64_t mantissa = uint64_t{(mbf[6] & 0x7Fu) | 0x80u} << 32;
  // Bytes 0 and 1 are left out: whenever the value fits in 32 bits they hold only fraction bits.
  for (int i = 5; i >= 2; --i) mantissa |= uint64_t{mbf[i]} << (8 * (i - 2));
  int shift = exponent - 129 - 39;
  uint64_t magnitude;
  if (shift > 0)
    magnitude = UINT64_MAX;
  else
    magnitude = -shift >= 40 ? 0 : mantissa >> -shift;
  if (negative) return magnitude >= 2147483648u ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > 2147483647u ? INT32_MAX : static_cast<int32_t>(magnitude);
}
