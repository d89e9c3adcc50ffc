#include "platform/wait.h"

#include <errno.h>
#include <poll.h>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

int waitFds[2] = {-1, -1};
// Wake-ups in a row on a descriptor that was already readable. A level-triggered
// poll on input nobody reads (a hung-up peer, a full receive ring, a wait that
// does not read) would otherwise turn every wait into a busy loop.
int readyStreak = 0;
constexpr int MaxReadyStreak = 3;
constexpr int StreakPauseMs = 10;

}  // namespace

void SetWaitDescriptor(WaitSource source, int fd) {
  waitFds[source] = fd;
  readyStreak = 0;
}

void WaitForInputOrTick(int tickMs) {
  // The sysop sees everything the door did before it waits.
  RefreshSysopTerminal(true);
  pollfd fds[2];
  nfds_t count = 0;
  for (int fd : waitFds) {
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (FakeClockInUse()) {
    poll(fds, count, 0);
    AdvanceFakeClock(tickMs);
    return;
  }
  int timeout = static_cast<int>(RealMsFor(tickMs));
  if (readyStreak >= MaxReadyStreak) {
    readyStreak = 0;
    count = 0;  // sleep, then look again
    if (timeout > StreakPauseMs) timeout = StreakPauseMs;
  }
  int ready;
  while ((ready = poll(fds, count, timeout)) < 0 && errno == EINTR) {
  }
  readyStreak = ready > 0 ? readyStreak + 1 : 0;
}
