// Run scanning against a byte-by-byte scan: control bytes that stop the run
// and ones that do not, at every position of a word and across words.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/textscan.h"

namespace {

bool StopsAtLineEnd(uint8_t c) { return c == '\r' || c == '\n' || c == 26; }

size_t PlainScan(const std::vector<uint8_t>& bytes, size_t n) {
  size_t i = 0;
  while (i < n && !StopsAtLineEnd(bytes[i])) ++i;
  return i;
}

TEST(TextScanTest, RunEndsWhereAByteByByteScanEnds) {
  std::mt19937 random(7);
  // Text bytes, high bytes, control bytes that do not stop (tab, escape) and
  // ones that do, in every mix.
  const uint8_t kinds[] = {'a', 0xE3, 0xFF, 0x20, 0x1F, '\t', 27, 0, '\r', '\n', 26};
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> bytes(random() % 40);
    for (uint8_t& b : bytes) b = random() % 4 ? 'x' : kinds[random() % sizeof kinds];
    size_t n = bytes.empty() ? 0 : random() % (bytes.size() + 1);
    ASSERT_EQ(RunUntilControl(bytes.data(), n, StopsAtLineEnd), PlainScan(bytes, n)) << "round " << round;
  }
}

size_t PlainPair(const std::vector<uint8_t>& bytes, size_t n, size_t gap, uint8_t first, uint8_t last) {
  auto same = [](uint8_t a, uint8_t b) {
    auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; };
    return upper(a) == upper(b);
  };
  for (size_t i = 0; i < n; ++i)
    if (same(bytes[i], first) && same(bytes[i + gap], last)) return i;
  return n;
}

TEST(TextScanTest, FoldedPairIsFoundWhereAByteByByteScanFindsIt) {
  std::mt19937 random(11);
  // Letters in both cases, the bytes a case fold could confuse with them
  // (0x40, 0x60, 0xC1, 0xE1), digits and punctuation.
  const uint8_t kinds[] = {'a', 'A', 'q', 'Q', '@', '`', 0xC1, 0xE1, 0x01, 0x21, '1', '-', 0xFF};
  for (int round = 0; round < 20000; ++round) {
    size_t gap = random() % 5;
    std::vector<uint8_t> bytes(gap + random() % 50);
    for (uint8_t& b : bytes) b = random() % 3 ? 'x' : kinds[random() % sizeof kinds];
    size_t n = bytes.size() - gap;
    n = n == 0 ? 0 : random() % (n + 1);
    uint8_t first = kinds[random() % 5], last = kinds[random() % sizeof kinds];
    ASSERT_EQ(FindFoldedPair(bytes.data(), n, gap, first, last), PlainPair(bytes, n, gap, first, last))
        << "round " << round;
  }
}

TEST(TextScanTest, BitsMarkEveryByteThatMatches) {
  std::mt19937 random(5);
  // The bytes looked for beside their neighbours and high bytes, at every position.
  const uint8_t kinds[] = {'\n', '\r', '\n' + 1, '\n' - 1, 0x1F, 0x20, 0x8A, 0xFF, 0, 'x'};
  for (int round = 0; round < 5000; ++round) {
    uint8_t bytes[64];
    for (uint8_t& b : bytes) b = kinds[random() % sizeof kinds];
    uint64_t controls = 0;
    for (int i = 0; i < 64; ++i) controls |= uint64_t(bytes[i] < 0x20) << i;
    ASSERT_EQ(ControlBits64(bytes), controls) << "round " << round;
    for (uint8_t c : {uint8_t('\n'), uint8_t('\r'), uint8_t(0xFF)}) {
      uint64_t expected = 0;
      for (int i = 0; i < 64; ++i) expected |= uint64_t(bytes[i] == c) << i;
      ASSERT_EQ(ByteBits64(bytes, c), expected) << "round " << round;
    }
  }
}

TEST(TextScanTest, StopFinderFindsWhatAByteByByteScanFinds) {
  std::mt19937 random(9);
  // Blocks of a few lines up to several 64-byte chunks and a partial one,
  // looked at from rising positions as a line loop does, with limits.
  const uint8_t kinds[] = {'a', 0xE3, 0x20, 0x1F, '\t', 27, 0, '\r', '\n', 26};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(random() % 300);
    for (uint8_t& b : bytes) b = random() % 8 ? 'x' : kinds[random() % sizeof kinds];
    StopFinder finder(bytes.data(), bytes.size(), StopsAtLineEnd);
    size_t from = 0;
    while (from < bytes.size()) {
      size_t limit = from + random() % (bytes.size() - from + 1);
      size_t expected = from;
      while (expected < limit && !StopsAtLineEnd(bytes[expected])) ++expected;
      ASSERT_EQ(finder.Next(from, limit), expected) << "round " << round << " from " << from;
      from = expected + 1 + random() % 3;
    }
  }
}

}  // namespace
