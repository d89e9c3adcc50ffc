// Scanning byte runs fast: the length of the leading run of bytes up to the
// first one a predicate stops at, where every stop byte is a control byte
// (below 0x20). Words of eight bytes without any control byte are passed over
// whole, which is what keeps long listings and screens cheap to scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename IsStop>
size_t RunUntilControl(const uint8_t* p, size_t n, IsStop isStop) {
  constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  // High bits of the bytes below 0x20, exact up to the first such byte.
  auto controls = [p](size_t at) {
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    return (word - Ones * 0x20) & ~word & Highs;
  };
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t found = controls(i);
    if (found == 0) {
      i += 8;
      continue;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Straight to the word's first control byte; after one that does not
    // stop the run, the scan goes on behind it.
    i += static_cast<size_t>(__builtin_ctzll(found) >> 3);
    if (isStop(p[i])) return i;
    ++i;
#else
    for (size_t end = i + 8; i < end; ++i)
      if (isStop(p[i])) return i;
#endif
  }
  // The word that ends the span overlaps bytes already passed.
  if (i < n && n >= 8 && controls(n - 8) == 0) return n;
  while (i < n && !isStop(p[i])) ++i;
  return i;
}
