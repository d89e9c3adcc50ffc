// Private folders of a run: one left by a run that was killed is cleared by
// the next, one whose run goes on is not; and the sockets a line comes as.
#include "platform/privatefolder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/door_test.h"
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

TEST(SocketsTest, LinesFromThisMachineAndConnections) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(DescriptorIsSocket(pair[0]));
  EXPECT_TRUE(PeerIsLocal(pair[0]));
  EXPECT_TRUE(SameLine(pair[0], pair[0]));
  EXPECT_FALSE(SameLine(pair[0], pair[1]));

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string port = std::to_string(ntohs(address.sin_port));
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
  EXPECT_FALSE(DescriptorIsOpen(900));
  for (int fd : {pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
