// Korva: a door for a bulletin board that serves a library of backup tapes.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/menu.h"

namespace {

// A board may start the door with a standard stream closed. The first file
// the door opened would then take its number, and a notice for standard
// error would be written into that file; the null device holds the place.
void HoldClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  std::vector<std::string> args(argv + 1, argv + argc);
  return KorvaMain(args);
}
