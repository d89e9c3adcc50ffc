#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/door_test.h"
#include "platform/process.h"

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

}  // namespace
