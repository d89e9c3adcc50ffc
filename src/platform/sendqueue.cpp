#include "platform/sendqueue.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>

namespace {

enum Kind { Untouched = 0, Socket = 1, Pipe = 2 };

// The caller's reading speed is measured over windows of this length, and
// the kernel may hold what the caller reads in KeepMs. A window spans several
// of the kernel's buffers: their room comes back a whole buffer at a time.
constexpr int64_t WindowMs = 20;
constexpr int64_t KeepMs = 5;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

void SetSendBuffer(int fd, int size) { setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size); }

// Sets what the kernel may hold from the speed the caller read at since the
// window began.
// A caller who has read a whole allowance and emptied the queue before the
// window is over is measured at once, so a fast caller is not held at the
// floor for a window.
void MeasureCaller(SendQueue& queue, int unsent) {
  int64_t now = NowMs();
  int64_t elapsed = now - queue.windowMs;
  uint64_t delivered = queue.written - static_cast<uint64_t>(unsent);
  bool readAnAllowance = unsent == 0 && elapsed > 0 && delivered - queue.deliveredAtWindow >= queue.allowed;
  if (elapsed < WindowMs && !readAnAllowance) return;
  uint64_t perMs = (delivered - queue.deliveredAtWindow) / static_cast<uint64_t>(elapsed);
  queue.allowed = std::clamp<uint64_t>(perMs * KeepMs, SendQueueBytes, INT_MAX / 4);
  queue.windowMs = now;
  queue.deliveredAtWindow = delivered;
}

}  // namespace

SendQueue LimitSendQueue(int fd) {
  SendQueue queue;
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return queue;
  queue.fd = fd;
  if (S_ISSOCK(info.st_mode)) {
    int found = 0, unsent = 0;
    socklen_t size = sizeof found;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &found, &size) != 0) return queue;
    if (ioctl(fd, SIOCOUTQ, &unsent) != 0) return queue;
    queue.kind = Socket;
    // The kernel reports twice what it was given (room for its bookkeeping).
    queue.found = found / 2;
    queue.written = static_cast<uint64_t>(unsent);
    queue.deliveredAtWindow = 0;
    queue.windowMs = NowMs();
  } else if (S_ISFIFO(info.st_mode)) {
    // A pipe wakes a writer as soon as it has any room: its size is the limit.
    int found = fcntl(fd, F_GETPIPE_SZ);
    if (found <= SendQueueBytes || fcntl(fd, F_SETPIPE_SZ, SendQueueBytes) < 0) return queue;
    queue.kind = Pipe;
    queue.found = found;
  }
  return queue;
}

void RestoreSendQueue(SendQueue& queue) {
  if (queue.kind == Socket && queue.shrunk) SetSendBuffer(queue.fd, queue.found);
  if (queue.kind == Pipe) fcntl(queue.fd, F_SETPIPE_SZ, queue.found);
  queue.shrunk = false;
}

size_t SendQueueRoom(SendQueue& queue) {
  if (queue.kind != Socket) return SIZE_MAX;
  int unsent = 0;
  if (ioctl(queue.fd, SIOCOUTQ, &unsent) != 0) return SIZE_MAX;
  MeasureCaller(queue, unsent);
  size_t held = static_cast<size_t>(unsent);
  if (held >= queue.allowed) {
    // A poll for output wakes once a quarter to a third of a buffer this size
    // is left: well below the limit, so a lagging caller costs no busy wait.
    int small = static_cast<int>(std::min<size_t>(queue.allowed / 2, static_cast<size_t>(queue.found)));
    if (!queue.shrunk) SetSendBuffer(queue.fd, small);
    queue.shrunk = true;
    return 0;
  }
  if (queue.shrunk && held < queue.allowed / 4) {
    SetSendBuffer(queue.fd, queue.found);
    queue.shrunk = false;
  }
  return queue.allowed - held;
}

void SendQueueWrote(SendQueue& queue, size_t bytes) { queue.written += bytes; }
