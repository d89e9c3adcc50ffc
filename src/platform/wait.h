// Waiting without busy loops: block in poll() on the caller line and the local
// keyboard until one is readable or a short tick of clock time passes.
#pragma once

#include <cstdint>

enum WaitSource { WaitLine = 0, WaitKeyboard = 1, WaitLineOutput = 2 };

// Registers a descriptor to wake up on (-1 removes it).
void SetWaitDescriptor(WaitSource source, int fd);
// A monotonic millisecond count that is cheap to read but only a few
// milliseconds fine: for busy paths that decide how often to look at a line.
int64_t CoarseMs();
// Runs before every wait (the serial driver sends what it still holds).
void SetBeforeWaitHook(void (*hook)());
// Blocks until a registered descriptor is readable or tickMs of clock time
// pass; with the fake clock it advances the clock by the tick instead.
void WaitForInputOrTick(int tickMs = 50);
// The same, but also wakes when the caller line has room for more output:
// the serial driver's waits for its queue to drain.
void WaitForRoomOrTick(int tickMs = 50);
