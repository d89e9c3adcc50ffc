#include "platform/wait.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <initializer_list>

#include "platform/clock.h"
#include "platform/terminal.h"

namespace {

int waitFds[3] = {-1, -1, -1};
void (*beforeWait)() = nullptr;
// Wake-ups in a row on a descriptor that was already ready. A level-triggered
// poll on input nobody reads (a hung-up peer, a full receive ring, a wait that
// does not read) would otherwise turn every wait into a busy loop.
int readyStreak = 0;
constexpr int MaxReadyStreak = 3;
constexpr int StreakPauseMs = 10;

void Wait(int tickMs, bool forRoom) {
  if (beforeWait) beforeWait();
  // The sysop sees everything the door did before it waits.
  RefreshSysopTerminal(true);
  pollfd fds[3];
  nfds_t count = 0;
  for (int source : {WaitLine, WaitKeyboard}) {
    if (waitFds[source] >= 0) fds[count++] = pollfd{waitFds[source], POLLIN, 0};
  }
  pollfd* room = nullptr;
  if (forRoom && waitFds[WaitLineOutput] >= 0) {
    room = &fds[count];
    fds[count++] = pollfd{waitFds[WaitLineOutput], POLLOUT, 0};
  }
  if (FakeClockInUse()) {
    poll(fds, count, 0);
    AdvanceFakeClock(tickMs);
    return;
  }
  int timeout = static_cast<int>(RealMsFor(tickMs));
  if (readyStreak >= MaxReadyStreak) {
    readyStreak = 0;
    count = 0;  // sleep a little, then look again
    room = nullptr;
    if (timeout > StreakPauseMs) timeout = StreakPauseMs;
  }
  int ready;
  while ((ready = poll(fds, count, timeout)) < 0 && errno == EINTR) {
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

void SetBeforeWaitHook(void (*hook)()) { beforeWait = hook; }

void WaitForInputOrTick(int tickMs) { Wait(tickMs, false); }

void WaitForRoomOrTick(int tickMs) { Wait(tickMs, true); }
