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

}  // namespace
