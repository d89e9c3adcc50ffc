// Scanning byte runs fast: the length of the leading run of bytes up to the
// first one a predicate stops at, where every stop byte is a control byte
// (below 0x20). Bytes without any control byte among them are passed over
// sixteen or eight at a time, which is what keeps long listings and screens
// cheap to scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Sixteen bytes at a time where the compiler has vectors for it (GCC and
// Clang do on every target), eight at a time in a word otherwise.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define KORVA_SCAN_VECTORS 1
typedef uint8_t ScanBytes16 __attribute__((vector_size(16)));
#endif

template <typename IsStop>
size_t RunUntilControl(const uint8_t* p, size_t n, IsStop isStop) {
  constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
  size_t i = 0;
#ifdef KORVA_SCAN_VECTORS
  while (i + 16 <= n) {
    ScanBytes16 bytes;
    std::memcpy(&bytes, p + i, 16);
    ScanBytes16 low = bytes < 0x20;
    uint64_t half[2];
    std::memcpy(half, &low, 16);
    if ((half[0] | half[1]) == 0) {
      i += 16;
      continue;
    }
    // Straight to the first control byte; after one that does not stop the
    // run, the scan goes on behind it.
    i += half[0] != 0 ? __builtin_ctzll(half[0]) >> 3 : 8 + (__builtin_ctzll(half[1]) >> 3);
    if (isStop(p[i])) return i;
    ++i;
  }
#endif
  // High bits of the bytes below 0x20, exact up to the first such byte.
  auto controls = [p](size_t at) {
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    return (word - Ones * 0x20) & ~word & Highs;
  };
  while (i + 8 <= n) {
    uint64_t found = controls(i);
    if (found == 0) {
      i += 8;
      continue;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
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

// Bit i set where p[i] is c, for the 64 bytes at p.
inline uint64_t ByteBits64(const uint8_t* p, uint8_t c) {
  uint64_t bits = 0;
#ifdef __SSE2__
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    uint64_t found = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want)));
    bits |= found << (16 * i);
  }
#else
  for (int half = 0; half < 8; ++half) {
    uint64_t word;
    std::memcpy(&word, p + 8 * half, 8);
    // 0x80 in each byte that equals c (exact: no borrow crosses a byte), then
    // the eight high bits gathered into one byte by a multiply.
    uint64_t x = word ^ (0x0101010101010101 * c);
    uint64_t same = ~(((x & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | x) & 0x8080808080808080;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    same = __builtin_bswap64(same);
#endif
    bits |= ((same * 0x0002040810204081) >> 56) << (8 * half);
  }
#endif
  return bits;
}

// The first position i below n from which p[i] and p[i + gap] are the bytes
// first and last, letters in either case; n when there is none. p holds at
// least n + gap bytes. A text search takes these as candidates for a match.
inline size_t FindFoldedPair(const uint8_t* p, size_t n, size_t gap, uint8_t first, uint8_t last) {
  // For a letter, b | 0x20 equals its lower case only for its two cases.
  auto foldOf = [](uint8_t c) -> uint8_t {
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? 0x20 : 0;
  };
  const uint8_t foldFirst = foldOf(first), foldLast = foldOf(last);
  const uint8_t wantFirst = first | foldFirst, wantLast = last | foldLast;
  size_t i = 0;
#ifdef KORVA_SCAN_VECTORS
  while (i + 16 <= n) {
    ScanBytes16 a, b;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + gap, 16);
    ScanBytes16 both = ((a | foldFirst) == wantFirst) & ((b | foldLast) == wantLast);
    uint64_t half[2];
    std::memcpy(half, &both, 16);
    if ((half[0] | half[1]) != 0)
      return i + (half[0] != 0 ? __builtin_ctzll(half[0]) >> 3 : 8 + (__builtin_ctzll(half[1]) >> 3));
    i += 16;
  }
#endif
  for (; i < n; ++i)
    if ((p[i] | foldFirst) == wantFirst && (p[i + gap] | foldLast) == wantLast) return i;
  return n;
}
