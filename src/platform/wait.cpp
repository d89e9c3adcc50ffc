#include "platform/wait.h"

#include <errno.h>
#include <poll.h>

#include "platform/clock.h"

namespace {

int waitFds[2] = {-1, -1};

}  // namespace

void SetWaitDescriptor(WaitSource source, int fd) { waitFds[source] = fd; }

void WaitForInputOrTick(int tickMs) {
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
  while (poll(fds, count, timeout) < 0 && errno == EINTR) {
  }
}
