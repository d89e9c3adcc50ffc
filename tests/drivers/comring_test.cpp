// The driver's rings across their end: a run put in two copies comes out in
// order, whether taken a byte at a time or as the pieces a write sends.
#include "drivers/comring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A ring whose next write and read slot is at, holding nothing.
ComRing EmptyRingAt(int16_t at) {
  ComRing ring;
  ring.WriteIndex = ring.ReadIndex = at;
  return ring;
}

std::string Pattern(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  return bytes;
}

struct RingCase {
  int16_t at;
  size_t length;
};

const RingCase Cases[] = {{1, 1},        {1, RingSize},     {RingSize, 1},
                          {RingSize, 2}, {RingSize - 1, 5}, {1500, RingSize}};

TEST(ComRing, RunsAcrossTheEndComeOutByteByByte) {
  for (const RingCase& c : Cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " length " + std::to_string(c.length));
    ComRing ring = EmptyRingAt(c.at);
    std::string bytes = Pattern(c.length);
    RingPutRun(ring, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(ring.Count, static_cast<int16_t>(c.length));
    std::string out;
    while (ring.Count > 0) out.push_back(static_cast<char>(RingTake(ring)));
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(ring.ReadIndex, ring.WriteIndex);
  }
}

TEST(ComRing, RunsAcrossTheEndComeOutAsTwoPieces) {
  for (const RingCase& c : Cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " length " + std::to_string(c.length));
    ComRing ring = EmptyRingAt(c.at);
    std::string bytes = Pattern(c.length);
    for (char b : bytes) RingPut(ring, static_cast<uint8_t>(b));
    std::string out;
    int pieces = 0;
    while (ring.Count > 0) {
      size_t run = RingFirstRun(ring);
      ASSERT_GT(run, 0u);
      out.append(reinterpret_cast<const char*>(&ring.Data[ring.ReadIndex]), run);
      RingDrop(ring, run);
      ++pieces;
    }
    EXPECT_EQ(out, bytes);
    bool wraps = c.at + c.length - 1 > static_cast<size_t>(RingSize);
    EXPECT_EQ(pieces, wraps ? 2 : 1);
    EXPECT_EQ(ring.ReadIndex, ring.WriteIndex);
  }
}

}  // namespace
