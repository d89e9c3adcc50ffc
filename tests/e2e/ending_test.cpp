// The ways a run is ended from outside: the board's hang-up signals in a
// local run, and a crash or fatal error in a remote call, which must leave
// the caller line and the sysop's terminal as the door found them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/local_door.h"
#include "e2e/remote_call.h"
#include "e2e/scripted_caller.h"

namespace {

constexpr int UserSize = 400;

// True once the door sleeps in poll(), waiting for input; both ends are read
// meanwhile so it cannot block on output.
bool WaitsIdle(pid_t pid, ScriptedCaller* caller, ScriptedCaller* sysop) {
  for (long long end = MonotonicMs() + 5000; MonotonicMs() < end;) {
    caller->ReadFor(50);
    sysop->ReadAvailable();
    std::string wchan = ReadWholeFile("/proc/" + std::to_string(pid) + "/wchan");
    if (wchan.find("poll") != std::string::npos) return true;
  }
  return false;
}

// Ends a door that a failed assertion left running.
struct DoorReaper {
  DoorRun& run;
  ~DoorReaper() {
    if (run.pid > 0) WaitDoor(run, 0);
  }
};

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

bool Raw(int fd) {
  termios mode;
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
}

class EndingTest : public BoardTest {
 protected:

  // A pty that stands for the sysop's terminal: the door draws its screen
  // there, which tells when it waits at a prompt.
  bool OpenSysopTerminal(int& master, int& terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return terminal >= 0;
  }

};

TEST_F(EndingTest, HangUpSignalsEndALocalRunAtTheMenu) {
  const std::vector<std::vector<int>> sequences = {{SIGTERM}, {SIGHUP}, {SIGHUP, SIGTERM}};
  for (const std::vector<int>& signals : sequences) {
    SCOPED_TRACE(signals.size() == 2 ? "SIGHUP then SIGTERM" : signals[0] == SIGHUP ? "SIGHUP" : "SIGTERM");
    MakeBoard({"conference=45", "last_conference=45"});
    int master = -1, terminal = -1;
    ASSERT_TRUE(OpenSysopTerminal(master, terminal));
    ScriptedCaller sysop(master, master);
    // A local run has no caller line: only the terminal is handed over.
    RemoteLine local;
    local.childFds = {{terminal, 0}, {terminal, 1}};
    // The clock at its real speed, so no keyboard time-out ends the run instead.
    DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-", "LOCAL"},
                            root.path + "/door", {"KORVA_CLOCK=2026-03-15 10:00:00"}, local);
    ASSERT_GT(run.pid, 0);
    DoorReaper reaper{run};
    ASSERT_TRUE(sysop.WaitFor("Selection:", 20000));
    for (int sig : signals) kill(run.pid, sig);
    long long start = MonotonicMs();
    WaitDoor(run, 5000, &sysop);
    EXPECT_FALSE(run.timedOut) << "still running 5 s after the signal";
    EXPECT_LT(MonotonicMs() - start, 5000);
    EXPECT_EQ(run.exitCode, 0);
    // The run closed as usual: the caller's record is written back (with the
    // conference rule applied) and the working copies are gone.
    std::string users = ReadWholeFile(Pcb("USERS"));
    ASSERT_EQ(users.size(), originalUsers.size());
    std::string expected = originalUsers;
    expected[UserSize + 192] = 0;
    EXPECT_TRUE(users == expected) << "the caller's record was not written back";
    EXPECT_FALSE(PathExists(Door("sales.sys")));
    EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
  }
}

// A hang-up signal that comes before the door could have set up anything (it
// is held blocked from the fork on, and reaches the door once the door lets
// it in) ends the run as a hang-up does, never by the default action.
TEST_F(EndingTest, HangUpSignalAtTheFirstMomentEndsTheRunAsAHangUp) {
  MakeBoard({"conference=45", "last_conference=45"});
  RemoteLine local;
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &term, &saved), 0);
  DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-", "LOCAL"},
                          root.path + "/door", {"KORVA_CLOCK=2026-03-15 10:00:00"}, local);
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &saved, nullptr), 0);
  ASSERT_GT(run.pid, 0);
  DoorReaper reaper{run};
  kill(run.pid, SIGTERM);
  WaitDoor(run, 10000);
  EXPECT_FALSE(run.timedOut) << "the signal was never taken";
  EXPECT_EQ(run.exitCode, 0);
  std::string expected = originalUsers;
  expected[UserSize + 192] = 0;
  EXPECT_TRUE(ReadWholeFile(Pcb("USERS")) == expected) << "the caller's record was not written back";
  EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
}

TEST_F(EndingTest, CrashOrFatalErrorGivesTheLineAndTerminalBack) {
  struct Case {
    const char* what;
    int signal;            // sent to the door at the menu; 0: none
    const char* keys;      // the caller's keys at the menu
    const char* error;     // in "$door.err"
  } cases[] = {
      {"crash signal", SIGSEGV, "", "Runtime error: 216 PC=0000:0000"},
      {"missing volume list", 0, "F1\r", "Runtime error: 2 PC=0000:0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard({"connect=19200", "logon=09:30", "timelimit=60"});
    std::remove(Door("$door.err").c_str());
    if (c.signal == 0) std::remove(Door("volumes.lst").c_str());

    std::string keys = Door("keys.fifo");
    std::remove(keys.c_str());
    ASSERT_EQ(mkfifo(keys.c_str(), 0600), 0);
    RemoteLine line = OpenCallerLine(LineKind::Fd);
    ASSERT_TRUE(line.caller);
    // A copy of the door's end of the line shares its flags, so they can be
    // looked at from here.
    int doorEnd = dup(line.childFds[0].first);
    ASSERT_GE(doorEnd, 0);
    ASSERT_FALSE(NonBlocking(doorEnd));
    // The sysop's terminal: a pty as the door's standard input and output.
    int master = -1, terminal = -1;
    ASSERT_TRUE(OpenSysopTerminal(master, terminal));
    ASSERT_FALSE(Raw(terminal));
    ScriptedCaller sysop(master, master);
    line.childFds.push_back({terminal, 0});
    line.childFds.push_back({terminal, 1});

    DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, root.path + "/door",
                            {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-15 10:00:00",
                             "KORVA_LOCAL_KEYS=" + keys},
                            line);
    ASSERT_GT(run.pid, 0);
    DoorReaper reaper{run};
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    bool atMenu = false;
    for (long long end = MonotonicMs() + 20000; !atMenu && MonotonicMs() < end;) {
      atMenu = line.caller->WaitFor("Selection: ", 50);
      sysop.ReadAvailable();
    }
    ASSERT_TRUE(atMenu) << line.caller->Received();
    int keyboard = open(keys.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(keyboard, 0);
    // The door holds both as it needs them while it runs.
    EXPECT_TRUE(NonBlocking(doorEnd));
    EXPECT_TRUE(Raw(terminal));

    // The signal is sent while the door waits idle at the prompt, as the
    // report is not made to survive a signal in the middle of any work.
    if (c.signal != 0) {
      ASSERT_TRUE(WaitsIdle(run.pid, line.caller.get(), &sysop));
      kill(run.pid, c.signal);
    }
    line.caller->Send(c.keys);
    bool reported = false;
    for (long long end = MonotonicMs() + 20000; !reported && MonotonicMs() < end;) {
      reported = line.caller->WaitFor("Fatal Error!  Returning to system...", 50);
      sysop.ReadAvailable();
    }
    EXPECT_TRUE(reported) << line.caller->Received();
    // A key ends the report's fifteen-second pause. One typed while the
    // report still writes is taken as typed ahead, so one is typed every
    // 200 ms until the door has ended.
    for (long long end = MonotonicMs() + 20000; !DoorEnded(run) && MonotonicMs() < end;) {
      EXPECT_EQ(write(keyboard, "x", 1), 1);
      for (int i = 0; i < 10; ++i) {
        line.caller->ReadFor(20);
        sysop.ReadAvailable();
      }
    }
    WaitDoor(run, 0);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_NE(ReadWholeFile(Door("$door.err")).find(c.error), std::string::npos);
    EXPECT_FALSE(NonBlocking(doorEnd)) << "the line's flags were not put back";
    EXPECT_FALSE(Raw(terminal)) << "the sysop's terminal was left raw";
    close(keyboard);
    close(terminal);
    close(doorEnd);
    std::remove(keys.c_str());
  }
}

}  // namespace
