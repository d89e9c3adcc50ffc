#include "platform/filelock.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Open-file-description locks where the system has them; plain process
// locks otherwise (they still exclude other nodes).
#ifdef F_OFD_SETLK
constexpr int SetLockCommand = F_OFD_SETLK;
#else
constexpr int SetLockCommand = F_SETLK;
#endif

bool SetLock(int fd, int64_t offset, int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  return fcntl(fd, SetLockCommand, &lock) == 0;
}

}  // namespace

bool TryLockRegion(int fd, int64_t offset, int64_t length, bool exclusive) {
  if (fd < 0) return false;
  return SetLock(fd, offset, length, exclusive ? F_WRLCK : F_RDLCK);
}

void UnlockRegion(int fd, int64_t offset, int64_t length) {
  if (fd >= 0) SetLock(fd, offset, length, F_UNLCK);
}
