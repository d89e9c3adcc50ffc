// The kernel's queue of output on a socket or pipe caller line, kept short.
// Bytes the kernel holds unsent are out of the serial driver's reach: a
// caller's Ctrl-S or Ctrl-K cannot stop them. So the door writes to such a
// line only while the kernel holds less than the caller reads in a few
// milliseconds, and never more than SendQueueBytes for a slow caller: as on a
// serial line, a key stops the output within a short time of reading.
#pragma once

#include <cstddef>
#include <cstdint>

// What the kernel may hold for a slow caller, give or take one write.
constexpr int SendQueueBytes = 48 * 1024;

// A descriptor's send buffer as it was found, and how it is limited.
struct SendQueue {
  int fd = -1;
  int kind = 0;           // 0: left alone
  int found = 0;          // the send buffer size found
  bool shrunk = false;    // a socket's buffer is small while its caller lags
  size_t allowed = SendQueueBytes;  // unsent bytes allowed now
  uint64_t written = 0;   // bytes written since the limit began
  int64_t windowMs = 0;   // start of the window the caller's speed is measured over
  uint64_t deliveredAtWindow = 0;
};

// Starts limiting the queue of a socket or pipe; anything else is left alone.
SendQueue LimitSendQueue(int fd);
// Puts the send buffer back as it was found.
void RestoreSendQueue(SendQueue& queue);
// How many bytes the line may take now (0: wait for room, which a poll for
// output then reports: a socket gets a small buffer while its caller lags,
// so the poll wakes only once the caller has read most of the queue).
size_t SendQueueRoom(SendQueue& queue);
// Counts bytes the line took.
void SendQueueWrote(SendQueue& queue, size_t bytes);
