// DSZ: the transfer program the door's download runs, on Debian's lrzsz.
// Takes DSZ's command lines, "DSZ port N sz|sb|sx [-k|-m] FILES": the port
// is ignored (the caller's line is standard input and output), DOS-style
// names are mapped to host paths as the door maps them, "*.*" (or any
// other wildcard in the last part of a name) is expanded there, and "@LIST"
// stands for the files named in LIST, one a line, each in LIST's own folder.
// Only regular files are sent: a link is never followed. sz sends
// ZMODEM, sb YMODEM batch, sx XMODEM; -k asks for 1K blocks. lrzsz has no
// Moby Turbo (its -m means something else), so -m sends plain ZMODEM. The
// exit status is lrzsz's; its progress text goes to the null device, never
// to the caller's line. With KORVA_SZ_ESCAPE=on (set by the door from its
// settings) ZMODEM escapes every control character (sz -e).
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/szcommand.h"

namespace {

constexpr int UsageError = 2;

}  // namespace

int main(int argc, char** argv) {
  const char* escape = getenv("KORVA_SZ_ESCAPE");
  std::vector<std::string> lrzsz =
      SzArguments(std::vector<std::string>(argv + 1, argv + argc), FilesOfName, FilesOfList,
                  escape != nullptr && strcasecmp(escape, "on") == 0);
  if (lrzsz.empty()) return UsageError;

  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, 2);
  std::vector<char*> argvOut;
  for (std::string& arg : lrzsz) argvOut.push_back(arg.data());
  argvOut.push_back(nullptr);
  execvp("sz", argvOut.data());
  return 127;
}
