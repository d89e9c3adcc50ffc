// Private folders of a run: one left by a run that was killed is cleared by
// the next, one whose run goes on is not; and the sockets a line comes as.
#include "platform/privatefolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/door_test.h"
#include "common/listeners.h"
#include "platform/sockets.h"

namespace fs = std::filesystem;

namespace {

using PrivateFolderTest = DoorTest;

// A child process that makes its own folder and then is killed (or lives on
// until its pipe closes).
pid_t RunElsewhere(const std::string& name, bool killed, int& hold) {
  int ready[2], wait[2];
  if (pipe(ready) != 0 || pipe(wait) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(wait[1]);
    std::string error;
    bool made = MakePrivateFolder("calls", name, error);
    std::ofstream(PrivateFolder() + "/PCBOARD.SYS") << "x";
    char byte = made ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    if (!killed) (void)!read(wait[0], &byte, 1);
    _exit(0);  // without removing its folder, as a killed door leaves it
  }
  close(ready[1]);
  close(wait[0]);
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  hold = wait[1];
  if (killed) waitpid(child, nullptr, 0);
  return byte == 'y' ? child : -1;
}

TEST_F(PrivateFolderTest, AFolderLeftByAKilledRunIsClearedAndALiveOneIsNot) {
  int holdLeft = -1, holdLive = -1;
  ASSERT_GT(RunElsewhere("node1-1", true, holdLeft), 0);
  pid_t live = RunElsewhere("node2-2", false, holdLive);
  ASSERT_GT(live, 0);
  std::string error;
  ASSERT_TRUE(MakePrivateFolder("calls", "node1-3", error)) << error;
  // A link in a folder being cleared is removed, never followed.
  WriteFile("keep.txt", "the board's");
  fs::create_symlink(dir + "/keep.txt", "calls/node1-1/link");
  EXPECT_EQ(ClearLeftFolders("calls"), 1);
  EXPECT_FALSE(fs::exists("calls/node1-1"));
  EXPECT_TRUE(fs::exists("calls/node2-2/PCBOARD.SYS"));
  EXPECT_TRUE(fs::exists("calls/node1-3"));
  EXPECT_EQ(ReadFile("keep.txt"), "the board's");

  close(holdLive);
  waitpid(live, nullptr, 0);
  EXPECT_EQ(ClearLeftFolders("calls"), 1);
  RemovePrivateFolder();
  EXPECT_FALSE(fs::exists("calls/node1-3"));
  EXPECT_TRUE(fs::is_empty("calls"));
  close(holdLeft);
}

// Only folders named as this door names its call folders, directly inside a
// parent that is a real folder, are cleared; nothing is reached through a link.
TEST_F(PrivateFolderTest, ClearingLeavesAloneWhatTheDoorDidNotMake) {
  fs::create_directories("elsewhere/node7-7");
  WriteFile("elsewhere/node7-7/keep", "x");
  fs::create_directories("calls");
  for (const char* name : {"notes", "node1", "node-2", "nodeX-3", "node4-", "node5-5x", "Node6-6"})
    fs::create_directories(std::string("calls/") + name);
  WriteFile("calls/node8-8", "a file by a call folder's name");
  fs::create_directory_symlink(dir + "/elsewhere/node7-7", "calls/node9-9");
  fs::create_directories("calls/node10-10/inner");
  fs::create_directory_symlink(dir + "/elsewhere", "calls/node10-10/inner/out");

  EXPECT_EQ(ClearLeftFolders("calls"), 1);
  EXPECT_FALSE(fs::exists("calls/node10-10"));
  for (const char* name :
       {"notes", "node1", "node-2", "nodeX-3", "node4-", "node5-5x", "Node6-6", "node8-8"})
    EXPECT_TRUE(fs::exists(std::string("calls/") + name)) << name;
  EXPECT_TRUE(fs::is_symlink("calls/node9-9"));
  EXPECT_EQ(ReadFile("elsewhere/node7-7/keep"), "x");

  // A parent that is a link is not cleared at all.
  fs::create_directory_symlink(dir + "/elsewhere", "linked");
  EXPECT_EQ(ClearLeftFolders("linked"), 0);
  EXPECT_TRUE(fs::exists("elsewhere/node7-7/keep"));
  EXPECT_EQ(ClearLeftFolders("missing"), 0);
}

TEST(SocketsTest, LinesFromThisMachineAndConnections) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(DescriptorIsSocket(pair[0]));
  EXPECT_TRUE(PeerIsLocal(pair[0]));
  EXPECT_TRUE(SameLine(pair[0], pair[0]));
  EXPECT_FALSE(SameLine(pair[0], pair[1]));

  int portNumber = 0;
  int listener = ListenOnLoopback(portNumber);
  ASSERT_GE(listener, 0);
  std::string port = std::to_string(portNumber);
  std::string error;
  int connected = ConnectToPort("127.0.0.1:" + port, 5000, error);
  ASSERT_GE(connected, 0) << error;
  EXPECT_TRUE(PeerIsLocal(connected));
  close(connected);
  close(listener);
  // The port is closed now.
  EXPECT_LT(ConnectToPort("127.0.0.1:" + port, 5000, error), 0);
  EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + port), std::string::npos) << error;
  EXPECT_LT(ConnectToPort("localhost", 5000, error), 0);
  EXPECT_EQ(error, "\"localhost\" is not HOST:PORT");

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_FALSE(DescriptorIsSocket(pipeEnds[0]));

  // What can be a caller's line: a terminal, a pipe or a socket.
  int nullDevice = open("/dev/null", O_RDWR);
  int file = open("/proc/self/exe", O_RDONLY);
  int folder = open("/", O_RDONLY | O_DIRECTORY);
  int closed = dup(pipeEnds[0]);
  close(closed);
  struct Case {
    const char* what;
    int fd;
    std::string kind;
  } cases[] = {
      {"pipe", pipeEnds[0], ""},
      {"socket", pair[0], ""},
      {"null device", nullDevice, "the null device"},
      {"regular file", file, "a regular file"},
      {"folder", folder, "a folder"},
      {"closed", closed, "closed"},
  };
  for (const Case& c : cases) EXPECT_EQ(NotALineKind(c.fd), c.kind) << c.what;
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal >= 0) {
    grantpt(terminal);
    unlockpt(terminal);
    EXPECT_EQ(NotALineKind(terminal), "");
    close(terminal);
  }
  for (int fd : {nullDevice, file, folder}) close(fd);
  EXPECT_FALSE(DescriptorIsOpen(900));
  for (int fd : {pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
