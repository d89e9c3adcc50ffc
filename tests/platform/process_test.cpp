#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/door_test.h"
#include "platform/clock.h"

namespace {

class ProcessTest : public DoorTest {
 protected:
  int OpenOut(const std::string& name) {
    return open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
};

TEST_F(ProcessTest, ShellTailRunsThroughTheShellWithRedirection) {
  for (const char* tail : {"/c echo hi > out.txt", "/C echo hi > out.txt", "  /c   echo hi > out.txt"}) {
    std::remove("out.txt");
    EXPECT_EQ(RunHostProgram("/bin/sh", tail, -1, -1), 0) << tail;
    EXPECT_EQ(ReadFile("out.txt"), "hi\n") << tail;
  }
}

TEST_F(ProcessTest, OtherTailsAreSplitAtBlanks) {
  WriteFile("args.sh", "printf '%s|' \"$#\" \"$@\" > args.txt\n");
  EXPECT_EQ(RunHostProgram("/bin/sh", "args.sh one  two /cx", -1, -1), 0);
  EXPECT_EQ(ReadFile("args.txt"), "3|one|two|/cx|");
}

TEST_F(ProcessTest, StandardStreamsFollowTheGivenDescriptors) {
  WriteFile("in.txt", "from the caller\n");
  int in = open("in.txt", O_RDONLY);
  int out = OpenOut("out.txt");
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  EXPECT_EQ(RunHostProgram("/bin/sh", "/c cat; echo oops >&2", in, out), 0);
  close(in);
  close(out);
  EXPECT_EQ(ReadFile("out.txt"), "from the caller\noops\n");

  // -1 is the null device: cat ends at once instead of waiting for input.
  EXPECT_EQ(RunHostProgram("/bin/sh", "/c cat > empty.txt", -1, -1), 0);
  EXPECT_TRUE(FileExists("empty.txt"));
  EXPECT_EQ(ReadFile("empty.txt"), "");
}

TEST_F(ProcessTest, StartFailuresGiveDosCodes) {
  WriteFile("notexec", "#!/bin/sh\n");
  chmod((dir + "/notexec").c_str(), 0644);
  struct Case {
    std::string program;
    int code;
  } cases[] = {
      {"/nonexistent/prog", 2},
      {"korva-no-such-program-here", 2},
      {"C:\\NODIR\\PROG.EXE", 2},
      {"", 2},
      {dir + "/notexec", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(RunHostProgram(c.program, "", -1, -1), c.code) << c.program;
}

// The door ignores and blocks signals for itself; its children must not inherit that.
TEST_F(ProcessTest, ChildStartsWithDefaultSignals) {
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &oldMask);

  int code = RunHostProgram("/bin/sh", "/c grep -E '^Sig(Ign|Blk)' /proc/self/status > sig.txt", -1, -1);

  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile("sig.txt"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// A child gets its three streams and nothing else of the door's, whatever the
// door holds open.
TEST_F(ProcessTest, ChildrenGetOnlyTheirStreams) {
  int leaked = open(dir.c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 3);
  for (bool ownGroup : {false, true}) {
    SCOPED_TRACE(ownGroup);
    ChildStreams streams;
    streams.ownGroup = ownGroup;
    pid_t child;
    ASSERT_EQ(StartHostProgram("/bin/sh", "/c ls /proc/self/fd > fds.txt", streams, child), 0);
    EXPECT_EQ(WaitHostProgram(child), 0);
    // ls's own folder is the fourth.
    EXPECT_EQ(ReadFile("fds.txt"), "0\n1\n2\n3\n");
  }
  close(leaked);
}

// A program in a group of its own ends with the door even when the door is
// killed outright, whatever it started and even when it ignores SIGHUP: its
// keeper ends the group. The keeper's exit code is the program's.
TEST_F(ProcessTest, AGroupEndsWithTheDoor) {
  ChildStreams streams;
  streams.ownGroup = true;
  pid_t child;
  ASSERT_EQ(StartHostProgram("/bin/sh", "/c exit 7", streams, child), 0);
  EXPECT_EQ(WaitHostProgram(child), 7);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t door = fork();
  if (door == 0) {
    close(ready[0]);
    pid_t program;
    int started = StartHostProgram(
        "/bin/sh", "/c trap '' HUP TERM; sleep 100 & echo $$ $! > pids.txt; sleep 100", streams, program);
    ssize_t ignored = write(ready[1], &started, sizeof started);
    (void)ignored;
    pause();
    _exit(0);
  }
  close(ready[1]);
  int started = -1;
  ASSERT_EQ(read(ready[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
  close(ready[0]);
  ASSERT_EQ(started, 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < 500 && pids.size() < 2; ++i) {
    usleep(10000);
    std::istringstream in(ReadFile("pids.txt"));
    pids.clear();
    for (pid_t pid; in >> pid;) pids.push_back(pid);
  }
  ASSERT_EQ(pids.size(), 2u);
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  // Gone within five seconds (their parent, init, reaps them).
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    usleep(20000);
    gone = kill(pids[0], 0) != 0 && kill(pids[1], 0) != 0;
  }
  EXPECT_TRUE(gone);
}
// The watched runner: how a program ended, its exit status (128 + signal),
// a program past its limit or one the watch gives up on ended with all it
// started, and one that cannot start.
TEST_F(ProcessTest, WatchedProgramsEndAndAreEnded) {
  UseRealClock();
  struct Case {
    const char* what;
    const char* tail;
    int32_t limitMs;
    int watchesBeforeStop;  // -1: the watch never asks for an end
    WatchedEnd end;
    int exitCode;
  } cases[] = {
      {"ends by itself", "/c exit 0", 0, -1, WatchedEnd::Ended, 0},
      {"fails", "/c exit 3", 0, -1, WatchedEnd::Ended, 3},
      {"killed by a signal", "/c kill -KILL $$", 0, -1, WatchedEnd::Ended, 128 + SIGKILL},
      {"past its limit", "/c sleep 1000 & echo $! > child.pid; wait", 300, -1, WatchedEnd::TooLong,
       128 + SIGTERM},
      {"stopped by the watch", "/c sleep 1000 & echo $! > child.pid; wait", 0, 3,
       WatchedEnd::Stopped, 128 + SIGTERM},
      {"ignores SIGTERM", "/c trap '' TERM; sleep 1000 & echo $! > child.pid; wait; wait", 300, -1,
       WatchedEnd::TooLong, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("child.pid");
    int watches = 0;
    int32_t lastElapsed = -1;
    bool elapsedGoesOn = true;
    WatchedRun run = RunWatchedProgram(
        "/bin/sh", c.tail, ChildStreams{}, c.limitMs,
        [&](int32_t elapsedMs) {
          elapsedGoesOn = elapsedGoesOn && elapsedMs >= lastElapsed;
          lastElapsed = elapsedMs;
          return c.watchesBeforeStop < 0 || ++watches < c.watchesBeforeStop;
        },
        200);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(elapsedGoesOn);
    if (c.limitMs > 0) {
      EXPECT_GE(lastElapsed, 0);
    }
    if (FileExists("child.pid")) {
      // The shell's own child, sleep, ended with the group.
      std::string pid = ReadFile("child.pid");
      pid.pop_back();
      std::ifstream in("/proc/" + pid + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t close = stat.rfind(')');
      EXPECT_TRUE(close == std::string::npos || stat[close + 2] == 'Z') << stat;
    }
  }
  WatchedRun missing =
      RunWatchedProgram("/nonexistent/prog", "", ChildStreams{}, 0, [](int32_t) { return true; });
  EXPECT_EQ(missing.end, WatchedEnd::NotStarted);
  EXPECT_EQ(missing.exitCode, 2);
}

}  // namespace
