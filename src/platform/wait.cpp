#include "platform/wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

int waitFds[4] = {-1, -1, -1, -1};
bool (*beforeWait)() = nullptr;
// Wake-ups in a row on a descriptor that was already ready. A level-triggered
// poll on input nobody reads (a hung-up peer, a full receive ring, a wait that
// does not read) would otherwise turn every wait into a busy loop.
int readyStreak = 0;
constexpr int MaxReadyStreak = 3;
constexpr int StreakPauseMs = 10;
// The coarse clocks lag the precise one by up to a scheduler tick: a wait for
// the next clock second ends this much later, so the second has begun.
constexpr int64_t CoarseLagMs = 10;
// The longest single wait, whatever the deadline.
constexpr int64_t MaxWaitMs = 60000;

// A signal handler writes a byte here, so a signal that arrives between a
// loop's look at its flags and the poll still ends the poll.
int wakePipe[2] = {-1, -1};

void OpenWakePipe() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
}

void DrainWakePipe() {
  char bytes[64];
  while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
  }
}

// Waits up to timeout real milliseconds (-1: the ordinary tick's clock time).
void Wait(int tickMs, int64_t timeout, bool forRoom) {
  bool outputHeld = beforeWait && beforeWait();
  // The sysop sees everything the door did before it waits.
  RefreshSysopTerminal(true);
  pollfd fds[5];
  nfds_t count = 0;
  for (int source : {WaitLine, WaitKeyboard, WaitChild}) {
    if (waitFds[source] >= 0) fds[count++] = pollfd{waitFds[source], POLLIN, 0};
  }
  pollfd* room = nullptr;
  if (forRoom && waitFds[WaitLineOutput] >= 0) {
    room = &fds[count];
    fds[count++] = pollfd{waitFds[WaitLineOutput], POLLOUT, 0};
  }
  if (FakeClockInUse()) {
    poll(fds, count, waitFds[WaitChild] >= 0 ? tickMs : 0);
    AdvanceFakeClock(tickMs);
    return;
  }
  int64_t tickTimeout = RealMsFor(tickMs);
  if (timeout < 0 || (outputHeld && timeout > tickTimeout)) timeout = tickTimeout;
  OpenWakePipe();
  pollfd* wake = nullptr;
  if (wakePipe[0] >= 0) {
    wake = &fds[count];
    fds[count++] = pollfd{wakePipe[0], POLLIN, 0};
  }
  if (readyStreak >= MaxReadyStreak) {
    readyStreak = 0;
    count = 0;  // sleep a little, then look again
    room = nullptr;
    wake = nullptr;
    if (timeout > StreakPauseMs) timeout = StreakPauseMs;
  }
  // A signal ends the wait: the loop around it looks at the signal's flag.
  int ready = poll(fds, count, static_cast<int>(timeout));
  if (ready < 0) return;
  if (wake != nullptr && wake->revents != 0) {
    DrainWakePipe();
    --ready;
  }
  // Room to write is what a draining wait is for, not a sign of a stuck reader.
  bool onlyRoom = ready == 1 && room != nullptr && room->revents == POLLOUT;
  readyStreak = ready > 0 && !onlyRoom ? readyStreak + 1 : 0;
}

}  // namespace

void SetWaitDescriptor(WaitSource source, int fd) {
  waitFds[source] = fd;
  readyStreak = 0;
}

int64_t CoarseMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void SetBeforeWaitHook(bool (*hook)()) { beforeWait = hook; }

void WaitForInputOrTick(int tickMs) { Wait(tickMs, -1, false); }

void WaitForRoomOrTick(int tickMs) { Wait(tickMs, -1, true); }

void WaitForInputUntil(int64_t waitMs) {
  if (waitMs > MaxWaitMs) waitMs = MaxWaitMs;
  int64_t timeout = waitMs > 0 ? RealMsFor(waitMs) + CoarseLagMs : 0;
  Wait(WaitTickMs, timeout, false);
}

void WakeWaitFromSignal() {
  if (wakePipe[1] < 0) return;
  int saved = errno;
  ssize_t written = write(wakePipe[1], "", 1);
  (void)written;
  errno = saved;
}
