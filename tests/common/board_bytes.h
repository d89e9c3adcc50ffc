// Bytes of the board's and the door's file layouts, written out here from the
// layouts themselves rather than by the door's code, for tests that build a
// file the door reads or compare one it wrote.
#pragma once

#include <cstdint>
#include <string>

// MBF bytes of a whole number from 0 to below 2^24.
inline std::string Mbf(int n) {
  if (n == 0) return std::string(4, '\0');
  int bits = 0;
  while ((n >> bits) > 0) bits++;
  uint32_t mantissa = uint32_t(n) << (24 - bits);
  return std::string{char(mantissa & 0xFF), char(mantissa >> 8 & 0xFF), char(mantissa >> 16 & 0x7F),
                     char(128 + bits)};
}

// One volume index record: three length-prefixed fields of 12, 3 and 80
// bytes (name, volume, folder), unused bytes zero; 98 bytes.
inline std::string IndexRecordBytes(const std::string& name, const std::string& volume,
                                    const std::string& dir) {
  std::string r(98, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[13] = static_cast<char>(volume.size());
  r.replace(14, volume.size(), volume);
  r[17] = static_cast<char>(dir.size());
  r.replace(18, dir.size(), dir);
  return r;
}
