// Waiting without busy loops: block in poll() on the caller line and the local
// keyboard until one is readable, a signal arrives or some clock time passes.
#pragma once

#include <cstdint>

// WaitChild: a descriptor that becomes readable when a watched program ends.
enum WaitSource { WaitLine = 0, WaitKeyboard = 1, WaitLineOutput = 2, WaitChild = 3 };

// The ordinary tick of a wait: how often a loop that has nothing better to
// wait for looks around.
constexpr int WaitTickMs = 50;

// Registers a descriptor to wake up on (-1 removes it).
void SetWaitDescriptor(WaitSource source, int fd);
// A monotonic millisecond count that is cheap to read but only a few
// milliseconds fine: for busy paths that decide how often to look at a line.
int64_t CoarseMs();
// Runs before every wait (the serial driver sends what it still holds); it
// returns true while output is still held back, and a long wait then ends
// after the ordinary tick, so the output goes on as soon as the line takes it.
void SetBeforeWaitHook(bool (*hook)());
// Blocks until a registered descriptor is readable, a signal arrives or tickMs
// of clock time pass; with the fake clock it advances the clock by the tick
// instead (while a watched program runs, after that much real time, so the
// fake clock keeps pace with the program).
void WaitForInputOrTick(int tickMs = WaitTickMs);
// The same, but also wakes when the caller line has room for more output:
// the serial driver's waits for its queue to drain.
void WaitForRoomOrTick(int tickMs = WaitTickMs);
// A wait of up to waitMs of clock time, the time until the waiting loop next
// has something to do; input or a signal ends it sooner. With the fake clock
// it advances the clock by the ordinary tick, as the tests step through waits.
void WaitForInputUntil(int64_t waitMs);
// Ends the wait in progress or the next one; for signal handlers whose flag a
// waiting loop looks at (async-signal-safe).
void WakeWaitFromSignal();
