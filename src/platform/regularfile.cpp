#include "platform/regularfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string NonRegularKind(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  return KindOf(info.st_mode);
}

bool ReadRegularFile(const std::string& path, size_t limit, std::string& bytes,
                     std::string& problem) {
  bytes.clear();
  // Opened without blocking, so a FIFO with no writer is seen as one here
  // rather than holding the door in open().
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    problem =
        errno == ENOENT ? "does not exist" : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = "is " + KindOf(info.st_mode) + ", not a file";
    close(fd);
    return false;
  }
  char buffer[65536];
  // One byte past the limit is enough to tell the file is too large.
  while (bytes.size() <= limit) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::string("cannot be read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (bytes.size() > limit) {
    problem = "is larger than " + std::to_string(limit) + " bytes";
    bytes.clear();
    return false;
  }
  problem.clear();
  return true;
}
