/*
 * Maps host errno values to DOS error numbers, and for a missing path checks its parent directory
 * to tell a missing file (2) from a missing directory (3).
 */
#include "platform/doserror.h"

#include <errno.h>
#include <sys/stat.h>

int DosErrorCode(int hostErrno) {
  switch (hostErrno) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return 5;
    default: return hostErrno;
  }
}

int DosErrorForPath(int hostErrno, const std::string& hostPath) {
  if (hostErrno != ENOENT) return DosErrorCode(hostErrno);
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return 2;
  struct stat st;
  std::string dir = hostPath.substr(0, slash);
  // For example, "/data/a/b" missing while "/data/a" is absent or is a plain file gives 3.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  return 2;
}
