/*
 * Keeps a byte ring whose slots are numbered 1 to RingSize, with a write index, a read index and a
 * count of bytes held. Both indexes wrap from RingSize back to 1, never to 0. No put or take
 * checks the count, so the caller must make sure there is room or data first.
 */
#include "drivers/comring.h"

#include <algorithm>
#include <cstring>

namespace {

int16_t NextSlot(int16_t index) {
  // The last slot leads back to slot 1: index RingSize gives 1.
  return index >= RingSize ? 1 : static_cast<int16_t>(index + 1);
}

}  // namespace

void ResetRing(ComRing& ring) {
  ring.WriteIndex = 1;
  ring.ReadIndex = 1;
  ring.Count = 0;
}

void RingPut(ComRing& ring, uint8_t byte) {
  ++ring.Count;
  ring.Data[ring.WriteIndex] = byte;
  ring.WriteIndex = NextSlot(ring.WriteIndex);
}

void RingPutRun(ComRing& ring, const uint8_t* data, size_t length) {
  while (length > 0) {
    // A run stops at the ring's last slot. With RingSize 3000 and WriteIndex 2990 it is 11 bytes,
    // and the next pass copies the rest from slot 1.
    size_t run = std::min<size_t>(length, RingSize - ring.WriteIndex + 1);
    std::memcpy(&ring.Data[ring.WriteIndex], data, run);
    ring.WriteIndex = static_cast<int16_t>(ring.WriteIndex + run);
    if (ring.WriteIndex > RingSize) ring.WriteIndex = 1;
    ring.Count = static_cast<int16_t>(ring.Count + run);
    data += run;
    length -= run;
  }
}

uint8_t RingTake(ComRing& ring) {
  uint8_t byte = ring.Data[ring.ReadIndex];
  ring.ReadIndex = NextSlot(ring.ReadIndex);
  --ring.Count;
  return byte;
}

size_t RingFirstRun(const ComRing& ring) {
  return std::min<size_t>(static_cast<size_t>(ring.Count), RingSize - ring.ReadIndex + 1);
}

void RingDrop(ComRing& ring, size_t n) {
  ring.ReadIndex = static_cast<int16_t>(ring.ReadIndex + n);
  // A drop that passes the end wraps by subtraction: ReadIndex 2995 plus 10 gives 3005, which
  // becomes 5.
  if (ring.ReadIndex > RingSize) ring.ReadIndex = static_cast<int16_t>(ring.ReadIndex - RingSize);
  ring.Count = static_cast<int16_t>(ring.Count - n);
}
