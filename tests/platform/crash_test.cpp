#include "platform/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/door_test.h"
#include "platform/linedev.h"
#include "platform/terminal.h"

namespace {

bool Raw(int fd) {
  termios mode;
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Reports that fail: a second fault while the report runs.
void FaultAgain(int, uint32_t) { raise(SIGFPE); }
void SameFaultAgain(int, uint32_t) { raise(SIGSEGV); }

using CrashDeathTest = DoorTest;

// When the report itself fails, the door still ends with the fatal-error code
// and gives back the sysop's terminal and the caller line as it found them.
TEST_F(CrashDeathTest, FailedReportStillRestoresTerminalAndLine) {
  struct Case {
    const char* what;
    CrashReport report;
  } cases[] = {{"another fault", FaultAgain}, {"the same fault", SameFaultAgain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_FALSE(Raw(terminal));
    EXPECT_EXIT(
        {
          unsetenv("KORVA_LOCAL_KEYS");
          dup2(terminal, 0);
          dup2(terminal, 1);
          SetCallerLine(OpenLineDevice("fd:" + std::to_string(pair[0])));
          StartSysopTerminal(false);
          if (!Raw(terminal) || !NonBlocking(pair[0])) _exit(1);
          InstallCrashHandlers(c.report);
          raise(SIGSEGV);
        },
        testing::ExitedWithCode(99), "");
    EXPECT_FALSE(Raw(terminal));
    EXPECT_FALSE(NonBlocking(pair[0]));
    for (int fd : {master, terminal, pair[0], pair[1]}) close(fd);
  }
}

}  // namespace
