// A preload library for the end-to-end tests, as a disk might fail the last
// write of a post: the first write of one whole block (128 bytes) at the start
// of the file named by KORVA_FAIL_HEADER_WRITE fails with ENOSPC. Every other
// write passes. It leaves NAME.loaded when it is in the door, and NAME.failed
// once it has failed the write.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool failed = false;

void Note(const char* target, const char* suffix) {
  std::string name = std::string(target) + suffix;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

__attribute__((constructor)) void Loaded() {
  if (const char* target = getenv("KORVA_FAIL_HEADER_WRITE")) Note(target, ".loaded");
}

bool IsTarget(int fd, const char* target) {
  struct stat written, named;
  return fstat(fd, &written) == 0 && stat(target, &named) == 0 && written.st_dev == named.st_dev &&
         written.st_ino == named.st_ino;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const char* target = getenv("KORVA_FAIL_HEADER_WRITE");
  if (!failed && target != nullptr && count == 128 && lseek(fd, 0, SEEK_CUR) == 0 &&
      IsTarget(fd, target)) {
    failed = true;
    Note(target, ".failed");
    errno = ENOSPC;
    return -1;
  }
  return next(fd, bytes, count);
}
