#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/door_test.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "platform/linedev.h"
#include "support/timing.h"

namespace {

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A caller line whose input and output are two pipes, as a board that starts
// the door on its standard input and output may hand them over. Like the
// real lines it holds its descriptors non-blocking and gives them back
// blocking while a child uses them.
class PipeLine : public LineDevice {
 public:
  PipeLine(int in, int out) : in_(in), out_(out) { SuspendForChild(false); }
  ~PipeLine() override {
    close(in_);
    close(out_);
  }
  size_t Read(uint8_t* buffer, size_t size) override {
    ssize_t n = read(in_, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  size_t Write(const uint8_t* data, size_t size) override {
    ssize_t n = write(out_, data, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  bool Carrier() override { return true; }
  void SetDtr(bool) override {}
  int Descriptor() const override { return in_; }
  int OutputDescriptor() const override { return out_; }
  void SuspendForChild(bool suspend) override {
    for (int fd : {in_, out_}) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, suspend ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    }
  }

 private:
  int in_, out_;
};

// The far end of the line: answers the program's question once it is asked,
// and collects everything until the door's side has said "got".
class Caller {
 public:
  Caller(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {
    thread_ = std::thread([this] { Talk(); });
  }
  ~Caller() {
    if (thread_.joinable()) thread_.join();
    close(readFd_);
    if (writeFd_ >= 0 && writeFd_ != readFd_) close(writeFd_);
  }
  std::string Received() {
    thread_.join();
    return received_;
  }

 private:
  void Talk() {
    bool answered = false;
    for (int waits = 0; waits < 100; ++waits) {
      pollfd p{readFd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(readFd_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<size_t>(n));
      if (!answered && received_.find("name?") != std::string::npos) {
        answered = write(writeFd_, "yes\n", 4) == 4;
      }
      size_t got = received_.find("got ");
      if (got != std::string::npos && received_.find('\n', got) != std::string::npos) break;
    }
    // Hang up, so a program still reading sees the end of its input.
    if (writeFd_ == readFd_) {
      shutdown(writeFd_, SHUT_WR);
    } else {
      close(writeFd_);
      writeFd_ = -1;
    }
  }

  int readFd_, writeFd_;
  std::string received_;
  std::thread thread_;
};

class DoorFilesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    std::memcpy(door.PcbSys.data() + pcbsys::PortSpeed, "19200", 5);
    std::memcpy(door.PcbSys.data() + pcbsys::ConnectSpeed, "2400 ", 5);
    std::memcpy(door.PcbSys.data() + pcbsys::LogonTime, "09:30", 5);
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 570);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
    door.Board.CallerLogPath = dir + "/CALLER";
    door.UserRecord[users::ArchiveNumber] = 7;
    door.UserRecord[users::ConferenceMacro] = 3;
    door.FirstName = "JOHN";
    door.FullName = "JOHN DOE";
    door.Board.SysopName = "THE SYSOP";
    door.Board.NodeNumber = "2";
    door.BoardFilesDir = "C:\\PCB";
    BuildDoorFileNames();
  }
  std::string Expanded(std::string command) {
    ExpandMacros(command);
    return command;
  }
};

TEST_F(DoorFilesTest, FileNames) {
  EXPECT_EQ(door.ScratchArchive, "7.ZIP");
  EXPECT_EQ(door.MailArchive, "7.ZIP");
  EXPECT_EQ(door.ScratchLine, "7");
  EXPECT_EQ(door.DoorResPath, "\\$DOOR.RES");
  EXPECT_EQ(door.DebugLogName, "DEBUG.OUT");
  door.Board.MultiNode = true;
  door.Board.ArchiveExt = ".LZH";
  BuildDoorFileNames();
  EXPECT_EQ(door.DebugLogName, "DEBUG2.OUT");
  EXPECT_EQ(door.ScratchArchive, "7.LZH");
  // The result file is the door's own, in its start-up folder.
  door.HomeDir = "/srv/bbs/node2/door";
  BuildDoorFileNames();
  EXPECT_EQ(door.DoorResPath, "/srv/bbs/node2/door/$DOOR.RES");
  door.HomeDir = "C:\\DOORS\\KORVA";
  BuildDoorFileNames();
  EXPECT_EQ(door.DoorResPath, "C:\\DOORS\\KORVA\\$DOOR.RES");
}

TEST_F(DoorFilesTest, MacroTable) {
  struct Case {
    const char* command;
    const char* expanded;
  } cases[] = {
      {"dsz port 1 sz file", "dsz port 1 sz file"},
      {"$C$baud", "2400 baud"},
      {"$B$/$N$", "19200/1"},
      {"$R$ $@$", "\\$DOOR.RES @C:\\PCB\\$DOOR.NAM"},
      {"$FIRST$,$NAME$,$SYSOP$", "JOHN,JOHN DOE,THE SYSOP"},
      {"$SCRATCH$ $MAIL$ $CONF$ $NODE$", "7.ZIP 7.ZIP 3 2"},
      {"$TIME$ min", "30 min"},
      {"$c$ $X$ $", "$c$ $X$ $"},
      {"$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$$N$", "1111111111$N$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expanded(c.command), c.expanded) << c.command;
}

TEST_F(DoorFilesTest, MacroValuesThatDependOnTheCall) {
  door.ComPortNumber = -1;
  door.BoardFilesDir = "";
  EXPECT_EQ(Expanded("$N$ $@$"), "0 @\\$DOOR.NAM");
  door.BoardFilesDir = "/srv/bbs";
  EXPECT_EQ(Expanded("$@$"), "@/srv/bbs/$DOOR.NAM");
}

TEST_F(DoorFilesTest, CallerNamesNeverBecomeShellSyntax) {
  door.FirstName = "JO;rm";
  door.FullName = "O'NEIL $(reboot) `x` |>&";
  EXPECT_EQ(Expanded("log $FIRST$ $NAME$"), "log JO_rm O_NEIL __reboot_ _x_ ___");
}

// In a screen file the names are shown as the caller chose them; the other
// tokens read as in a command line.
TEST_F(DoorFilesTest, ScreenTokensShowNamesAsTheyAre) {
  door.FirstName = "PAT";
  door.FullName = "PAT O'BRIEN";
  std::string screen = "Hi $FIRST$ ($NAME$), node $NODE$, $C$";
  ExpandScreenMacros(screen);
  EXPECT_EQ(screen, "Hi PAT (PAT O'BRIEN), node 2, 2400 ");
  EXPECT_EQ(Expanded("$NAME$"), "PAT O_BRIEN");
}

// A command tail is refused only past what the host passes to a program
// whole; DOS's 127 characters do not hold.
TEST_F(DoorFilesTest, CommandLengthLimit) {
  std::string ok = "/c " + std::string(MaxCommandTail - 3, 'a');
  ASSERT_EQ(ok.size(), MaxCommandTail);
  std::string kept = ok;
  CheckCommandLength(kept);
  EXPECT_EQ(kept, ok);
  EXPECT_FALSE(FileExists("CALLER"));

  std::string refused = ok + "b";
  CheckCommandLength(refused);
  EXPECT_TRUE(refused.empty());
  std::string log = ReadFile("CALLER");
  EXPECT_EQ(log.substr(0, 64), "      WARNING: COMMAND LINE TOO LONG!" + std::string(25, ' ') + "\r\n");
  EXPECT_EQ(log.substr(64, 10), "      /c a");
}

TEST_F(DoorFilesTest, PrinterDropsAnsiSequences) {
  struct Case {
    std::string text;
    std::string printed;
  } cases[] = {
      {"\x1b[1;33mHELLO", "HELLO"},
      {"A\x1b[2JB\x1b[KC", "ABC"},
      {"A\x1b" "7B", "AB"},
      {"TAIL\x1b[1;3", "TAIL"},
      {"END\x1b", "END"},
      {"plain\r\n", "plain\r\n"},
  };
  std::string printer = dir + "/lpt2.out";
  setenv("KORVA_LPT2", printer.c_str(), 1);
  door.Board.PrinterPort = "2";
  std::string all;
  for (const Case& c : cases) {
    PrinterWrite(c.text);
    all += c.printed;
    EXPECT_EQ(ReadFile("lpt2.out"), all) << c.printed;
  }
  unsetenv("KORVA_LPT2");
}

TEST_F(DoorFilesTest, NotFoundNoticeIsLogged) {
  NotFoundNotice("GAMES.ZIP");
  EXPECT_EQ(ReadFile("CALLER").substr(0, 38), "      (GAMES.ZIP) not found on disk!  ");
}

TEST_F(DoorFilesTest, DebugLogAppendsUntilClosed) {
  WriteFile("DEBUG.OUT", "earlier\r\n");
  OpenDebugLog();
  ASSERT_TRUE(door.DebugLogging);
  DebugLogWrite("one ");
  DebugLogWrite("two");
  CloseDebugLog();
  EXPECT_FALSE(door.DebugLogging);
  DebugLogWrite("lost");
  EXPECT_EQ(ReadFile("DEBUG.OUT"), "earlier\r\none two");
}

TEST_F(DoorFilesTest, RunExternalRunsTheExpandedCommand) {
  unsetenv("COMSPEC");
  door.ComSpec.clear();
  EXPECT_EQ(RunExternal("echo $FIRST$ $N$ > ran.txt"), 0);
  EXPECT_EQ(ReadFile("ran.txt"), "JOHN 1\n");
  EXPECT_TRUE(door.CommandLine.empty());
  // A long command runs whole; the program's exit code comes back.
  std::string word(300, 'w');
  EXPECT_EQ(RunExternal("echo " + word + " > long.txt; exit 7"), 7);
  EXPECT_EQ(ReadFile("long.txt"), word + "\n");
  // Refused: nothing runs, the refusal is logged.
  EXPECT_EQ(RunExternal(std::string(MaxCommandTail, 'x')), -1);
  EXPECT_NE(ReadFile("CALLER").find("WARNING: COMMAND LINE TOO LONG!"), std::string::npos);
}

// A transfer program talks to the caller over the line: it reads the caller's
// answer from its standard input and its reply arrives on the caller's side.
TEST_F(DoorFilesTest, ExternalProgramTalksToTheCallerOverTheLine) {
  enum Kind { Socket, Pipes };
  for (Kind kind : {Socket, Pipes}) {
    SCOPED_TRACE(kind == Socket ? "socket" : "pipes");
    ResetAllModulesForTest();
    door.LocalMode = false;
    door.ComSpec = "/bin/sh";
    std::unique_ptr<Caller> caller;
    int doorIn = -1, doorOut = -1;
    if (kind == Socket) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      std::unique_ptr<LineDevice> line = OpenLineDevice("fd:" + std::to_string(pair[0]));
      ASSERT_NE(line, nullptr);
      SetCallerLine(std::move(line));
      doorIn = doorOut = pair[0];
      caller = std::make_unique<Caller>(pair[1], pair[1]);
    } else {
      int toDoor[2], fromDoor[2];
      ASSERT_EQ(pipe(toDoor), 0);
      ASSERT_EQ(pipe(fromDoor), 0);
      SetCallerLine(std::make_unique<PipeLine>(toDoor[0], fromDoor[1]));
      doorIn = toDoor[0];
      doorOut = fromDoor[1];
      caller = std::make_unique<Caller>(fromDoor[0], toDoor[1]);
    }
    WriteFile("transfer.sh",
              "for fd in 0 1; do\n"
              "  flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd)\n"
              "  [ $((flags & 04000)) -eq 0 ] || printf 'non-blocking %s ' $fd\n"
              "done\n"
              "printf 'name?'\n"
              "read answer\n"
              "echo \"got $answer\"\n");
    RunExternal("sh transfer.sh");
    // The door holds its line again as it had it.
    EXPECT_TRUE(NonBlocking(doorIn));
    EXPECT_TRUE(NonBlocking(doorOut));
    std::string received = caller->Received();
    EXPECT_NE(received.find("Processing your request.  Please wait ..."), std::string::npos) << received;
    // Standard input and output reached the program blocking, as programs expect.
    EXPECT_EQ(received.find("non-blocking"), std::string::npos) << received;
    EXPECT_NE(received.find("name?got yes\n"), std::string::npos) << received;
    SetCallerLine(nullptr);
    if (kind == Socket) close(doorIn);
  }
}

}  // namespace
