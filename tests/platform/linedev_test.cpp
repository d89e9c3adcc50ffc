/*
 * Tests the caller line devices that OpenLineDevice builds from a name: "fd:N" and "telnet:N" wrap
 * an open socket descriptor, "stdio" uses descriptors 0 and 1, and a device path opens a serial
 * line, here a pty. For the socket tests a socketpair gives a peer end, pair[1], that acts as the
 * remote caller; for the serial test the pty master does. The tests cover nonblocking reads and
 * writes, carrier loss on hang-up, write errors, dropped DTR and SIGHUP or SIGTERM, telnet command
 * stripping, line-end folding, negotiation answers and 0xFF doubling when the socket is full, and
 * that descriptor flags and terminal modes come back when a device is released.
 */
#include "platform/linedev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/door_test.h"
#include "platform/signals.h"

namespace {

// What a telnet line sends first: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
const std::string TelnetOffer = "\xFF\xFB\x01\xFF\xFB\x03";

class LineDeviceTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // With the line signal handlers in place, raise(SIGHUP) in a test sets the hang-up request
    // instead of ending the process.
    InstallLineSignals();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  }
  void TearDown() override {
    // Clearing the request keeps a signal raised in one test from dropping the carrier in the
    // next.
    ClearHangUpRequest();
    for (int fd : pair) {
      // Tests that close an end set it to -1, which is skipped here.
      if (fd >= 0) close(fd);
    }
    DoorTest::TearDown();
  }
  std::unique_ptr<LineDevice> Open(const std::string& scheme) {
    // The scheme is completed with the device end's number, as "fd:" with descriptor 5 giving
    // "fd:5".
    return OpenLineDevice(scheme + std::to_string(pair[0]));
  }
  // What the peer has received so far.
  std::string PeerReads() {
    // Collects until 20 ms pass with nothing more, or until end of file or an error.
    std::string got;
    char buffer[256];
    pollfd p{pair[1], POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
      ssize_t n = read(pair[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    return got;
  }
  void PeerWrites(const std::string& bytes) {
    ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  static std::string ReadAll(LineDevice& line) {
    std::string got;
    uint8_t buffer[64];
    while (size_t n = line.Read(buffer, sizeof buffer)) got.append(reinterpret_cast<char*>(buffer), n);
    return got;
  }
  static size_t WriteText(LineDevice& line, const std::string& text) {
    return line.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  int pair[2] = {-1, -1};
};

TEST_F(LineDeviceTest, KindsThatCannotBeOpened) {
  // Each fails: no number, a non-numeric one, an unopened descriptor, a negative one, an unknown
  // name and a missing path.
  for (const std::string kind : {"fd:", "fd:x1", "telnet:", "fd:987654", "telnet:-3", "com1", "/no/such/device"}) {
    EXPECT_EQ(OpenLineDevice(kind), nullptr) << kind;
  }
}

TEST_F(LineDeviceTest, SocketMovesBytesBothWaysWithoutWaiting) {
  for (const std::string scheme : {"fd:", "telnet:"}) {
    SCOPED_TRACE(scheme);
    auto line = Open(scheme);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Descriptor(), pair[0]);
    // The device makes the socket nonblocking, so an empty read returns at once.
    EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(ReadAll(*line), "");
    EXPECT_EQ(WriteText(*line, "hello"), 5u);
    // A telnet line sends its offer first, ahead of any written data.
    EXPECT_EQ(PeerReads(), (scheme == "telnet:" ? TelnetOffer : "") + "hello");
    PeerWrites("key");
    EXPECT_EQ(ReadAll(*line), "key");
    EXPECT_TRUE(line->Carrier());
    EXPECT_FALSE(line->IsDoorStdio());
    EXPECT_FALSE(line->IsSerialDevice());
  }
}

TEST_F(LineDeviceTest, PeerThatHangsUpIsCarrierLost) {
  for (const std::string scheme : {"fd:", "telnet:"}) {
    SCOPED_TRACE(scheme);
    // The peer is gone before the device opens, so the first read sees end of file and the carrier
    // is lost.
    close(pair[1]);
    pair[1] = -1;
    auto line = Open(scheme);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(ReadAll(*line), "");
    EXPECT_FALSE(line->Carrier());
    // Writing to a gone peer neither blocks nor raises SIGPIPE.
    EXPECT_EQ(WriteText(*line, "anyone?"), 7u);
    // The device is released and the pair replaced so the next scheme starts with a live peer;
    // TearDown closes the new pair.
    line.reset();
    close(pair[0]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  }
}

TEST_F(LineDeviceTest, WriteErrorFromAClosedPeerIsCarrierLost) {
  auto line = Open("fd:");
  // With the peer end shut and closed the write fails, and that failure alone must end the
  // carrier.
  shutdown(pair[1], SHUT_RD);
  close(pair[1]);
  pair[1] = -1;
  WriteText(*line, "x");
  EXPECT_FALSE(line->Carrier());
}

TEST_F(LineDeviceTest, DroppingDtrOnASocketHangsUp) {
  auto line = Open("fd:");
  line->SetDtr(true);
  EXPECT_TRUE(line->Carrier());
  line->SetDtr(false);
  EXPECT_FALSE(line->Carrier());
  char byte;
  // After dropping DTR the peer reads 0 bytes, end of file, so the socket was closed or shut for
  // writing.
  EXPECT_EQ(read(pair[1], &byte, 1), 0);
}

TEST_F(LineDeviceTest, HangUpSignalsEndTheCarrier) {
  // SIGHUP and SIGTERM both count as a hang-up request.
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto line = Open("fd:");
    ASSERT_TRUE(line->Carrier());
    raise(sig);
    EXPECT_TRUE(HangUpRequested());
    EXPECT_FALSE(line->Carrier());
    ClearHangUpRequest();
  }
}

TEST_F(LineDeviceTest, TelnetInputLosesCommandsAndFoldsLineEnds) {
  struct Case {
    std::vector<std::string> arriving;
    std::string read;
  };
  // Each case writes its pieces in order and reads after each. IAC IAC gives one 0xFF; IAC WILL x,
  // a lone IAC command and IAC SB ... IAC SE vanish, even when cut between pieces. CR NUL and CR
  // LF become CR, also when split; "\r\r\n\n" gives CR, CR from CR LF, then the lone LF kept.
  const std::vector<Case> cases = {
      {{"a\xFF\xFF" "b"}, "a\xFF" "b"},
      {{"a\xFF\xFB\x01" "b"}, "ab"},
      {{"a\xFF\xF1" "b"}, "ab"},
      {{std::string("a\xFF\xFA\x18\0xterm\xFF\xF0" "b", 13)}, "ab"},
      {{"a\xFF", "\xFD\x03" "b"}, "ab"},
      {{std::string("a\r\0b", 4)}, "a\rb"},
      {{"a\r\nb"}, "a\rb"},
      {{"a\r", "\nb"}, "a\rb"},
      {{"\r\r\n\n"}, "\r\r\n"},
      {{"x\ny"}, "x\ny"},
      // COMPRESS2 is dropped like any sub-negotiation; the zlib stream of "Q"
      // after it is read as the bytes it is, never inflated.
      {{std::string("a\xFF\xFA\x56\xFF\xF0\x78\x9C\x0B\x04\0\0\x52\0\x52", 15)},
       std::string("a\x78\x9C\x0B\x04\0\0\x52\0\x52", 10)},
      {{"a\xFF\xFA", std::string("\x56\xFF\xF0\x78\x9C\x0B\x04\0\0\x52\0\x52", 12)},
       std::string("a\x78\x9C\x0B\x04\0\0\x52\0\x52", 10)},
      // A sub-negotiation cut short by another IAC SB still drops COMPRESS2.
      {{std::string("a\xFF\xFA\x18x\xFF\xFA\x56\xFF\xF0\x78\x9C\x0B\x04\0\0\x52\0\x52", 19)},
       std::string("a\x78\x9C\x0B\x04\0\0\x52\0\x52", 10)},
      // A data 0xFF before FA 56 starts no sub-negotiation.
      {{"\xFF\xFF\xFA\x56z"}, "\xFF\xFA\x56z"},
  };
  for (const Case& c : cases) {
    auto line = Open("telnet:");
    std::string got;
    for (const std::string& piece : c.arriving) {
      PeerWrites(piece);
      got += ReadAll(*line);
    }
    EXPECT_EQ(got, c.read) << testing::PrintToString(c.arriving);
  }
}

TEST_F(LineDeviceTest, TelnetDoublesFf) {
  auto line = Open("telnet:");
  ASSERT_EQ(PeerReads(), TelnetOffer);
  // Write reports 3, the length of the caller's text, although 4 bytes go out.
  EXPECT_EQ(WriteText(*line, "a\xFF" "b"), 3u);
  EXPECT_EQ(PeerReads(), "a\xFF\xFF" "b");
}

// The client's side of the negotiation after the door's offer, and what the
// door answers: ECHO, SUPPRESS-GO-AHEAD and BINARY are taken, everything else
// refused, and an answer is never answered again.
TEST_F(LineDeviceTest, TelnetAnswersNegotiation) {
  // Command and option bytes for building the client's replies.
  const std::string Will = "\xFF\xFB", Wont = "\xFF\xFC", Do = "\xFF\xFD", Dont = "\xFF\xFE";
  const std::string Binary(1, '\0'), Echo = "\x01", Sga = "\x03", Ttype = "\x18", Naws = "\x1F",
                    Linemode = "\x22";
  struct Case {
    const char* name;
    std::string client;
    std::string door;
  } cases[] = {
      {"offers accepted", Do + Echo + Do + Sga, ""},
      {"offers refused", Dont + Echo + Dont + Sga, ""},
      {"refused, asked again later", Dont + Echo + Do + Echo, Will + Echo},
      {"binary both ways", Do + Binary + Will + Binary, Will + Binary + Do + Binary},
      {"asked twice, answered once", Do + Binary + Do + Binary + Will + Binary + Will + Binary,
       Will + Binary + Do + Binary},
      {"binary taken, then dropped", Do + Binary + Dont + Binary, Will + Binary + Wont + Binary},
      {"client's go-ahead suppression", Will + Sga, Do + Sga},
      {"client's echo refused", Will + Echo, Dont + Echo},
      {"other options refused", Do + Ttype + Will + Naws + Do + Linemode + Will + Linemode,
       Wont + Ttype + Dont + Naws + Wont + Linemode + Dont + Linemode},
      {"refusing what is off says nothing", Wont + Naws + Dont + Ttype + Wont + Binary, ""},
  };
  // The client's negotiation sits between "a" and "b", so the data around it must survive; the
  // door's reply is what the peer reads after the offer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = Open("telnet:");
    ASSERT_EQ(PeerReads(), TelnetOffer);
    PeerWrites("a" + c.client + "b");
    EXPECT_EQ(ReadAll(*line), "ab");
    EXPECT_EQ(PeerReads(), c.door);
  }
}

// An answer waits for room on the line and goes before more data; so does the
// second half of a doubled 0xFF.
TEST_F(LineDeviceTest, TelnetAnswerWaitsForRoomAndGoesFirst) {
  int small = 1;
  // A send buffer of 1 asks for the smallest buffer the kernel allows, so the line fills after
  // little data.
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto line = Open("telnet:");
  std::string peer;
  std::string text(200000, 'x');
  size_t offset = 0;
  // Write until it takes nothing, leaving the socket full.
  while (offset < text.size()) {
    size_t n = line->Write(reinterpret_cast<const uint8_t*>(text.data()) + offset, text.size() - offset);
    offset += n;
    if (n == 0) break;
  }
  ASSERT_LT(offset, text.size());
  // The DO BINARY arrives while there is no room to answer; the read returns no data since the
  // command is stripped.
  PeerWrites(std::string("\xFF\xFD\0", 3));  // DO BINARY while the line is full
  EXPECT_EQ(ReadAll(*line), "");
  // Alternate draining the peer and writing the rest, bounded so a stuck line cannot loop forever.
  for (int rounds = 0; offset < text.size() && rounds < 100000; ++rounds) {
    peer += PeerReads();
    offset += line->Write(reinterpret_cast<const uint8_t*>(text.data()) + offset, text.size() - offset);
  }
  peer += PeerReads();
  // The WILL BINARY answer must appear once, with the offer and the text before it and the rest of
  // the text after it, no byte lost or repeated.
  size_t answer = peer.find(std::string("\xFF\xFB\0", 3));
  ASSERT_NE(answer, std::string::npos);
  EXPECT_EQ(peer.substr(0, answer), TelnetOffer + text.substr(0, answer - TelnetOffer.size()));
  EXPECT_EQ(peer.substr(answer + 3), text.substr(answer - TelnetOffer.size()));
}

TEST_F(LineDeviceTest, TelnetNeverSplitsADoubledFfForGood) {
  int small = 1;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string alternating, mixed;
  for (int i = 0; i < 4000; ++i) alternating += "\xFF" "z";
  // For i from 0 to 899, i % 7 bytes of 0xFF followed by i % 5 'm', giving runs of both of many
  // lengths.
  for (int i = 0; i < 900; ++i) mixed += std::string(i % 7, '\xFF') + std::string(i % 5, 'm');
  // Single 0xFF bytes, long runs of them, and runs of both of every length.
  for (const std::string& text : {alternating, std::string(9001, '\xFF'), mixed}) {
    auto line = Open("telnet:");
    // Fill the socket until it takes no more, then drain it and send the
    // rest: the peer must see each 0xFF of the text doubled, nothing lost or
    // added.
    size_t offset = 0;
    std::string peer;
    for (int rounds = 0; offset < text.size() && rounds < 100000; ++rounds) {
      offset += line->Write(reinterpret_cast<const uint8_t*>(text.data()) + offset, text.size() - offset);
      peer += PeerReads();
    }
    uint8_t none[1];
    line->Read(none, 1);  // a read also sends a held half of a doubled 0xFF
    peer += PeerReads();
    std::string expected = TelnetOffer;
    // Each 0xFF in the text must reach the peer doubled.
    for (char c : text) expected += c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);
    EXPECT_EQ(peer, expected) << text.size();
  }
}

TEST_F(LineDeviceTest, StdioLineUsesDescriptorsZeroAndOneAndPutsThemBack) {
  // Descriptors 0 and 1 are saved and pointed at the socket; every check waits until they are
  // restored, so test output never goes into the socket.
  int savedIn = dup(0), savedOut = dup(1);
  int flagsBefore = fcntl(pair[0], F_GETFL);
  dup2(pair[0], 0);
  dup2(pair[0], 1);
  auto line = OpenLineDevice("stdio");
  bool nonBlocking = (fcntl(0, F_GETFL) & O_NONBLOCK) != 0;
  bool isStdio = line && line->IsDoorStdio();
  size_t written = line ? WriteText(*line, "via stdout") : 0;
  line.reset();
  int flagsAfter = fcntl(0, F_GETFL);
  dup2(savedIn, 0);
  dup2(savedOut, 1);
  close(savedIn);
  close(savedOut);
  EXPECT_TRUE(nonBlocking);
  EXPECT_TRUE(isStdio);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(PeerReads(), "via stdout");
  // Releasing the device puts the descriptor flags back, clearing the nonblocking mode it set.
  EXPECT_EQ(flagsAfter, flagsBefore);
}

TEST_F(LineDeviceTest, CallerLineIsRegisteredAndReplaced) {
  EXPECT_EQ(CallerLine(), nullptr);
  SetCallerLine(Open("fd:"));
  ASSERT_NE(CallerLine(), nullptr);
  EXPECT_EQ(CallerLine()->Descriptor(), pair[0]);
  // Replacing the registered line with nullptr releases the old device, which gives back its
  // descriptor's blocking mode.
  SetCallerLine(nullptr);
  EXPECT_EQ(CallerLine(), nullptr);
  EXPECT_EQ(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
}

// A pty slave path serves as the serial device; holder keeps it open with 7 data bits, parity and
// 2400 baud so the test can check that opening keeps these and release restores the rest.
class SerialDeviceTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    // Hold the device open as the board would, with a 7-bit format and a speed.
    holder = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    termios mode;
    tcgetattr(holder, &mode);
    mode.c_cflag = (mode.c_cflag & ~CSIZE) | CS7 | PARENB;
    cfsetspeed(&mode, B2400);
    tcsetattr(holder, TCSANOW, &mode);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(holder);
    DoorTest::TearDown();
  }
  std::string MasterReads() {
    std::string got;
    char buffer[64];
    pollfd p{master, POLLIN, 0};
    // Polls up to 50 ms between reads, ending when the master goes quiet.
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    return got;
  }
  int master = -1, holder = -1;
  std::string path;
};

TEST_F(SerialDeviceTest, DevicePathIsRawKeepsTheFormatAndSeesThePeerGo) {
  termios before;
  tcgetattr(holder, &before);
  auto line = OpenLineDevice(path);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->IsSerialDevice());
  EXPECT_TRUE(line->Carrier());
  EXPECT_TRUE(line->Cts());

  termios during;
  tcgetattr(holder, &during);
  // Raw mode leaves character size, parity and speed as the holder set them.
  EXPECT_EQ(during.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&during), B2400);

  // LF and 0x13 must go out unchanged, not translated or taken as flow control.
  const std::string out = "line\n\x13";
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
  EXPECT_EQ(MasterReads(), out);
  // No line editing, no signals, no XON/XOFF of the kernel's.
  const std::string typed = "a\x03\x13\x11\x7F" "b";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  usleep(20000);
  uint8_t buffer[16];
  size_t n = line->Read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), typed);

  line.reset();
  termios after;
  tcgetattr(holder, &after);
  // Local and input flags come back to what they were before the device was opened.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  line = OpenLineDevice(path);
  // Closing the master removes the peer, so the next read sees it gone and the carrier is lost.
  close(master);
  master = -1;
  line->Read(buffer, sizeof buffer);
  EXPECT_FALSE(line->Carrier());
}

}  // namespace
