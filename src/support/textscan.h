// Scanning byte runs fast: the length of the leading run of bytes up to the
// first one a predicate stops at, where every stop byte is a control byte
// (below 0x20); the positions of a byte (or of the control bytes) among 64 as
// the bits of a word; and a finder of stop bytes that looks at a block's
// control bytes 64 at a time for a loop over many short lines. Bytes without
// any control byte among them are passed over sixteen or more at a time,
// which is what keeps long listings and screens cheap to scan.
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

// Bit i set where byte i of the 64 bytes at p is c (ByteBits64), or below
// 0x20 (ControlBits64).
#ifdef __SSE2__
template <typename Match>
uint64_t MatchBits64(const uint8_t* p, Match match) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(match(bytes)))} << (16 * i);
  }
  return bits;
}

inline uint64_t ByteBits64(const uint8_t* p, uint8_t c) {
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  return MatchBits64(p, [want](__m128i b) { return _mm_cmpeq_epi8(b, want); });
}

inline uint64_t ControlBits64(const uint8_t* p) {
  const __m128i top = _mm_set1_epi8(0x1F);
  return MatchBits64(p, [top](__m128i b) { return _mm_cmpeq_epi8(_mm_min_epu8(b, top), b); });
}
#else
// keep(word) gives each byte of a word that is to be dropped a bit in
// 0xE0 or 0x7F (and only those bytes): the bytes where it is zero match.
template <typename Keep>
uint64_t MatchBits64(const uint8_t* p, Keep keep) {
  uint64_t bits = 0;
  for (int half = 0; half < 8; ++half) {
    uint64_t word;
    std::memcpy(&word, p + 8 * half, 8);
    uint64_t x = keep(word);
    // 0x80 in each zero byte (exact: no carry crosses a byte), then the
    // eight high bits gathered into one byte by a multiply.
    uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7F) + 0x7F7F7F7F7F7F7F7F) | x) & 0x8080808080808080;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    zero = __builtin_bswap64(zero);
#endif
    bits |= ((zero * 0x0002040810204081) >> 56) << (8 * half);
  }
  return bits;
}

inline uint64_t ByteBits64(const uint8_t* p, uint8_t c) {
  return MatchBits64(p, [c](uint64_t word) { return word ^ (0x0101010101010101 * c); });
}

inline uint64_t ControlBits64(const uint8_t* p) {
  return MatchBits64(p, [](uint64_t word) { return word & 0xE0E0E0E0E0E0E0E0; });
}
#endif

// Finds, in a block, the bytes a predicate stops at, where every stop byte
// is a control byte: the block's control bytes are found 64 at a time and
// kept, so that a block of many short lines is looked at once, not line by
// line.
template <typename IsStop>
class StopFinder {
 public:
  StopFinder(const uint8_t* p, size_t n, IsStop isStop) : p_(p), n_(n), isStop_(isStop) {}

  // The first stop byte at or after from and below limit (at most n), or limit.
  size_t Next(size_t from, size_t limit) {
    while (from < limit) {
      size_t at = NextControl(from);
      if (at >= limit) return limit;
      if (isStop_(p_[at])) return at;
      from = at + 1;
    }
    return limit;
  }

 private:
  // The first control byte at or after from, or n.
  size_t NextControl(size_t from) {
    size_t chunk = from & ~size_t{63};
    if (chunk != chunk_) Load(chunk);
    uint64_t bits = bits_ & (~uint64_t{0} << (from - chunk));
    while (bits == 0) {
      if (chunk_ + 64 >= n_) return n_;
      Load(chunk_ + 64);
      bits = bits_;
    }
    return chunk_ + static_cast<size_t>(__builtin_ctzll(bits));
  }

  void Load(size_t chunk) {
    chunk_ = chunk;
    if (chunk + 64 <= n_) {
      bits_ = ControlBits64(p_ + chunk);
      return;
    }
    bits_ = 0;
    for (size_t i = chunk; i < n_; ++i) bits_ |= uint64_t{p_[i] < 0x20} << (i - chunk);
  }

  const uint8_t* p_;
  size_t n_;
  IsStop isStop_;
  size_t chunk_ = SIZE_MAX;  // the 64 bytes whose control bytes bits_ holds
  uint64_t bits_ = 0;
};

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
