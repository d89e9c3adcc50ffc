// The serial driver's byte rings: one per direction, 3000 slots numbered
// 1..3000 (ComRing in kit/door_state.h). Callers check Count for room or
// bytes before a put or a take; nothing here touches the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/door_state.h"

void ResetRing(ComRing& ring);
// Appends one byte; the ring has room for it.
void RingPut(ComRing& ring, uint8_t byte);
// Appends a run of bytes that fits in the ring, in at most two copies.
void RingPutRun(ComRing& ring, const uint8_t* data, size_t length);
// Takes the oldest byte; the ring holds one.
uint8_t RingTake(ComRing& ring);
// The oldest bytes that lie in one piece up to the ring's end (their count),
// and dropping the first n of them once they are sent or copied.
size_t RingFirstRun(const ComRing& ring);
void RingDrop(ComRing& ring, size_t n);
