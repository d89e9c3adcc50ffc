/*
 * Drives the serial driver against a FakeLine put in place of the caller's line. Tests set the
 * line's input, CTS, carrier and write limit, call PollComPort, RemoteCharReady, SendRemote or
 * FlushOutput, and then check line->output and the door's receive and transmit rings. The fixture
 * turns LocalMode off, and UseInterruptPath moves from the BIOS path to the installed driver at
 * base 0x3F8. Cases cover XOFF and Ctrl-K from the caller, CTS and carrier loss, gathering of
 * small sends, the BIOS path's local echo, and the lines shown when a port opens or closes.
 */
#include "drivers/serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/door_test.h"
#include "common/fake_line.h"
#include "platform/clock.h"
#include "platform/linedev.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace {

class SerialTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    line = InstallFakeLine();
    door.LocalMode = false;
  }
  // No held output may outlive the test (an exit flush would wait on it).
  void TearDown() override {
    ResetSerialDriverForTest();
    ResetCallerLineForTest();
    DoorTest::TearDown();
  }
  void UseInterruptPath() {
    door.UseBiosComm = false;
    door.DriverInstalled = true;
    door.ComBase = 0x3F8;
  }
  // Everything the driver has received, read back in order.
  std::string ReadAllReceived() {
    std::string got;
    while (door.RxRing.Count > 0) got.push_back(static_cast<char>(ReadRemoteChar()));
    return got;
  }
  // Reads the transmit ring without taking from it: Count bytes from ReadIndex, with slots
  // numbered 1 to RingSize, so the step after RingSize is 1.
  std::string Queued() {
    std::string bytes;
    int16_t index = door.TxRing.ReadIndex;
    for (int i = 0; i < door.TxRing.Count; ++i) {
      bytes.push_back(static_cast<char>(door.TxRing.Data[index]));
      index = index >= RingSize ? 1 : index + 1;
    }
    return bytes;
  }
  FakeLine* line = nullptr;
};

// 0x13 sets XoffReceived, and after that sends only queue. The next byte from the caller, here
// 'Z', clears it, releases the queue and is swallowed, so only the later 'Q' is read.
TEST_F(SerialTest, XoffPausesOutputAndTheResumingByteIsNotDelivered) {
  UseInterruptPath();
  line->input = "\x13";
  PollComPort();
  ASSERT_TRUE(door.XoffReceived);
  SendRemote("held back");
  PollComPort();
  EXPECT_EQ(line->output, "");
  EXPECT_EQ(Queued(), "held back");

  line->input = "Z";
  PollComPort();
  EXPECT_FALSE(door.XoffReceived);
  EXPECT_EQ(line->output, "held back");
  EXPECT_FALSE(RemoteCharReady());

  line->input = "Q";
  ASSERT_TRUE(RemoteCharReady());
  EXPECT_EQ(ReadRemoteChar(), 'Q');
}

// With XoffChar set to NoXoffChar, 0x13 and 0xFF arrive as ordinary data, and the next SendRemote
// sets XoffChar back to 0x13.
TEST_F(SerialTest, WhileWaitingForAKeyCtrlSIsAKeyAndNothingPauses) {
  UseInterruptPath();
  door.XoffChar = NoXoffChar;
  line->input = "\x13\xFFq";
  PollComPort();
  EXPECT_FALSE(door.XoffReceived);
  EXPECT_EQ(ReadAllReceived(), "\x13\xFFq");
  SendRemote("x");
  EXPECT_EQ(door.XoffChar, 0x13);
}

// CTS is low, so the text stays queued. Ctrl-K then empties the transmit ring, sets LineCount to
// 2000 and TypeAhead to a carriage return, and is not itself stored as input.
TEST_F(SerialTest, CallerCtrlKCancelsPendingOutput) {
  UseInterruptPath();
  line->cts = false;
  SendRemote("a long listing line");
  door.LineCount = 7;
  door.TypeAhead = "";
  line->input = "\x0B";
  PollComPort();
  EXPECT_EQ(door.TxRing.Count, 0);
  EXPECT_EQ(door.LineCount, 2000);
  EXPECT_EQ(door.TypeAhead, "\r");
  EXPECT_EQ(door.RxRing.Count, 0);
  line->cts = true;
  FlushOutput();
  EXPECT_EQ(line->output, "");
}

TEST_F(SerialTest, SpecialBytesDependOnThePath) {
  struct Case {
    bool bios;
    bool sevenBit;
    std::string arriving;
    std::string read;
  };
  // On the interrupt path SevenBit strips the top bit, so 0xC1 is read as 'A' (0x41). The BIOS
  // path keeps all eight bits and passes 0x13 and 0x0B as data. LineCount stays 0 in each case, so
  // no byte acted as Ctrl-K.
  const std::vector<Case> cases = {
      {false, false, "a\xE3z", "a\xE3z"},
      {false, false, "a\xFFz", "a\xFFz"},
      {true, false, "a\xE3" "b", "a\xE3" "b"},
      {false, true, "\xC1", "A"},
      {true, true, "\xC1", "\xC1"},
      {true, false, "\x13\x0B" "c", "\x13\x0B" "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bios=" << c.bios << " seven=" << c.sevenBit);
    ResetRing(door.RxRing);
    door.UseBiosComm = c.bios;
    door.SevenBit = c.sevenBit;
    door.LineCount = 0;
    line->input = c.arriving;
    ASSERT_TRUE(RemoteCharReady());
    EXPECT_EQ(ReadAllReceived(), c.read);
    EXPECT_EQ(door.LineCount, 0);
  }
}

TEST_F(SerialTest, FullReceiveRingLosesTheNextByteAndKeepsOrderAcrossTheWrap) {
  for (bool bios : {false, true}) {
    SCOPED_TRACE(bios ? "bios" : "interrupt");
    door.UseBiosComm = bios;
    ResetRing(door.RxRing);
    // Start near the end of the ring so that the stored bytes wrap.
    door.RxRing.ReadIndex = door.RxRing.WriteIndex = 2990;
    std::string sent;
    for (int i = 0; i < 3001; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    line->input = sent;
    RemoteCharReady();
    // The ring holds 3000 bytes: the first 3000 fill it from slot 2990 around the end, and byte
    // 3001 is lost.
    EXPECT_EQ(door.RxRing.Count, 3000);
    EXPECT_EQ(ReadAllReceived(), sent.substr(0, 3000));
  }
}

TEST_F(SerialTest, TransmitKeepsOrderAcrossTheWrap) {
  UseInterruptPath();
  // Starting at 2995 with four bytes per write, the 16 bytes use slots 2995 to the last slot and
  // then 1 to 10, so ReadIndex ends at 11.
  door.TxRing.ReadIndex = door.TxRing.WriteIndex = 2995;
  line->writeLimit = 4;
  SendRemote("0123456789abcdef");
  FlushOutput();
  EXPECT_EQ(line->output, "0123456789abcdef");
  EXPECT_EQ(door.TxRing.ReadIndex, 11);
}

TEST_F(SerialTest, CtsHoldsOutputUnlessIgnored) {
  struct Case {
    bool cts, ignoreCts;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{{true, false, "abc"}, {false, false, ""}, {false, true, "abc"}}) {
    SCOPED_TRACE(testing::Message() << "cts=" << c.cts << " ignore=" << c.ignoreCts);
    UseInterruptPath();
    ResetRing(door.TxRing);
    line->output.clear();
    line->cts = c.cts;
    door.IgnoreCts = c.ignoreCts;
    SendRemote("abc");
    PollComPort();
    EXPECT_EQ(line->output, c.written);
  }
}

// Fills the transmit ring to count with CTS low, so nothing leaves.
void QueueWithoutSending(FakeLine* line, int count) {
  line->cts = false;
  while (door.TxRing.Count < count) {
    // Pieces stay at 255 bytes or fewer because SendRemote keeps at most 255 bytes of a text.
    int n = std::min(255, count - door.TxRing.Count);
    SendRemote(std::string(n, 'q'));
  }
}

TEST_F(SerialTest, SendAboveTheHighMarkWaitsUntil2400OrFewerAreQueued) {
  UseInterruptPath();
  QueueWithoutSending(line, 2701);
  ASSERT_EQ(door.TxRing.Count, 2701);
  line->cts = true;
  line->writeLimit = 10;
  // 2701 queued is above the high mark, so this send first drains the ring to 2400 or fewer. At
  // least 301 bytes leave, none of them the 'X', which is queued last.
  SendRemote("X");
  EXPECT_GE(line->output.size(), 301u);
  EXPECT_EQ(line->output.find('X'), std::string::npos);
  EXPECT_EQ(door.TxRing.Count, static_cast<int>(2702 - line->output.size()));
  EXPECT_EQ(Queued().back(), 'X');
}

TEST_F(SerialTest, WithTheCallerGoneSendingNeitherHangsNorOverrunsTheRing) {
  struct Case {
    int queued;
    int after;
  };
  // With the carrier gone, 2700 queued still takes the 255 bytes (2955), while 2701 takes none.
  // FlushOutput and WaitTransmitRoom then return instead of waiting, and nothing is written.
  for (const Case& c : std::vector<Case>{{2700, 2955}, {2701, 2701}}) {
    SCOPED_TRACE(c.queued);
    UseInterruptPath();
    ResetRing(door.TxRing);
    line->carrier = true;
    QueueWithoutSending(line, c.queued);
    line->carrier = false;
    SendRemote(std::string(255, 'z'));
    EXPECT_EQ(door.TxRing.Count, c.after);
    FlushOutput();
    WaitTransmitRoom();
    EXPECT_EQ(line->output, "");
  }
}

// Under XOFF, FlushOutput would keep waiting; losing the carrier ends it with all five bytes still
// queued.
TEST_F(SerialTest, FlushOutputUnderXoffEndsWhenCarrierDrops) {
  UseInterruptPath();
  line->input = "\x13";
  SendRemote("stuck");
  PollComPort();
  line->carrier = false;
  FlushOutput();
  EXPECT_EQ(door.TxRing.Count, 5);
}

TEST_F(SerialTest, ReadWithNoCarrierReturnsCarrierLostAndClearsXoff) {
  for (bool bios : {false, true}) {
    SCOPED_TRACE(bios ? "bios" : "interrupt");
    door.UseBiosComm = bios;
    line->carrier = false;
    door.XoffReceived = true;
    EXPECT_EQ(ReadRemoteChar(), CarrierLostKey);
    if (!bios) {
      EXPECT_FALSE(door.XoffReceived);
    }
  }
}

TEST_F(SerialTest, SmallSendsAreGatheredIntoFewWrites) {
  for (bool bios : {false, true}) {
    SCOPED_TRACE(bios ? "bios" : "interrupt");
    line->output.clear();
    line->writes = line->reads = 0;
    door.UseBiosComm = bios;
    std::string expected;
    // Sixty short colour sequences cost at most two writes and two reads while sending, and one
    // more write at the flush, on both paths.
    for (int i = 0; i < 60; ++i) {
      std::string piece = "\x1B[1;3" + std::to_string(i % 8) + "m" + "*";
      SendRemote(piece);
      expected += piece;
    }
    EXPECT_LE(line->writes, 2);
    EXPECT_LE(line->reads, 2);
    FlushOutput();
    EXPECT_EQ(line->output, expected);
    EXPECT_LE(line->writes, 3);
  }
}

TEST_F(SerialTest, HeldBytesLeaveOnceTimeHasPassed) {
  for (bool bios : {false, true}) {
    SCOPED_TRACE(bios ? "bios" : "interrupt");
    door.UseBiosComm = bios;
    line->output.clear();
    // The flush makes the driver look at the line now, so 'a' and 'b' wait. Once the fake clock
    // moves by 50, the send of 'c' takes all three out together.
    FlushOutput();
    SendRemote("a");
    SendRemote("b");
    EXPECT_EQ(line->output, "");
    AdvanceFakeClock(50);
    SendRemote("c");
    EXPECT_EQ(line->output, "abc");
  }
}

TEST_F(SerialTest, EchoingBiosModeShowsTrafficAndRubsOutEscapeSequences) {
  struct Case {
    std::vector<std::string> sends;
    std::string received;
    std::string screen;
  };
  // Escape sequences are left out of the local echo even when split across sends, and a
  // clear-screen sequence does not clear the screen. Text received from the caller, here 'k', is
  // echoed too.
  const std::vector<Case> cases = {
      {{"AB\x1B[1;33mC"}, "", "ABC"},
      {{"A\x1B[1", ";33", "mBC"}, "", "ABC"},
      {{"Hi \x1B[2J"}, "", "Hi"},
      {{"> "}, "k", "> k"},
  };
  for (const Case& c : cases) {
    ResetLocalScreen();
    ResetSerialDriverForTest();
    ResetRing(door.RxRing);
    door.LocalDisplay = false;
    line->output.clear();
    std::string all;
    for (const std::string& s : c.sends) {
      SendRemote(s);
      all += s;
    }
    line->input = c.received;
    RemoteCharReady();
    FlushOutput();
    EXPECT_EQ(line->output, all);
    EXPECT_EQ(ScreenRowText(1), c.screen);
  }
}

TEST_F(SerialTest, PlainBiosPathShowsNothingLocally) {
  SendRemote("visible only to the caller");
  line->input = "k";
  RemoteCharReady();
  EXPECT_EQ(ScreenRowText(1), "");
}

// On a remote call RaiseDtr raises DTR and RTS, and LowerDtr drops DTR only. In a local call
// neither touches the lines.
TEST_F(SerialTest, ModemLinesFollowDtrCallsExceptInALocalCall) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote");
    door.LocalMode = local;
    line->dtr = line->rts = false;
    RaiseDtr();
    EXPECT_EQ(line->dtr, !local);
    EXPECT_EQ(line->rts, !local);
    line->dtr = line->rts = true;
    LowerDtr();
    EXPECT_EQ(line->dtr, local);
    EXPECT_TRUE(line->rts);
  }
}

TEST_F(SerialTest, ConsoleLinesAtOpening) {
  struct Case {
    bool local;
    bool interrupt;
    int16_t port;
    std::string baseText;
    int16_t irq;
    std::vector<std::string> lines;
  };
  // With no board settings, ports 0 and 1 get bases 1016 (0x3F8) and 760 (0x2F8), and a local call
  // reports chan -1. Board texts give 744 (0x2E8) and 1000 (0x3E8). Only the interrupt path prints
  // the three driver lines; the BIOS path leaves row 2 blank.
  const std::vector<Case> cases = {
      {false, true, 0, "", 0, {"[chan=0 port base=1016 intr=12 mask=16]", "got old", "new set", "init done"}},
      {false, false, 1, "", 0, {"[chan=1 port base=760 intr=11 mask=8]", ""}},
      {true, false, 0, "", 0, {"[chan=-1 port base=1016 intr=12 mask=16]", ""}},
      {false, false, 3, "3F8 2E8", 5, {"[chan=3 port base=1016 intr=13 mask=32]", ""}},
      {false, false, 2, "2E8", 10, {"[chan=2 port base=744 intr=114 mask=4]", ""}},
      {false, true, 2, "3E8", 7, {"[chan=2 port base=1000 intr=15 mask=128]", "got old", "new set", "init done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    ResetLocalScreen();
    ResetDoorState();
    line->dtr = false;
    door.LocalMode = c.local;
    door.UseBiosComm = !c.interrupt;
    door.ComPortNumber = c.port;
    door.Board.ComBaseText = c.baseText;
    door.Board.ComIrqNumber = c.irq;
    if (c.local) {
      OpenComPort();
      StopSysopTerminal();
    } else if (c.interrupt) {
      InstallComDriver(c.port);
    } else {
      SelectComPort(c.port);
    }
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(ScreenRowText(static_cast<int>(i) + 1), c.lines[i]);
    EXPECT_EQ(line->dtr, !c.local);
    EXPECT_EQ(door.DriverInstalled, c.interrupt);
  }
}

// A base text that is not a known address gives base -1 and a fall back to the BIOS path, with no
// driver installed.
TEST_F(SerialTest, PortWithoutAKnownAddressFallsBackToTheBiosPath) {
  door.UseBiosComm = false;
  door.Board.ComBaseText = "100";
  door.Board.ComIrqNumber = 4;
  InstallComDriver(2);
  EXPECT_EQ(ScreenRowText(1), "[chan=2 port base=-1 intr=12 mask=16]");
  EXPECT_EQ(ScreenRowText(2), "");
  EXPECT_TRUE(door.UseBiosComm);
  EXPECT_FALSE(door.DriverInstalled);
}

TEST_F(SerialTest, ClosingDrainsTheRingAndLaterTextsGoTheBiosWay) {
  UseInterruptPath();
  FlushOutput();
  SendRemote("bye");
  // Closing sends the queued 'bye' and leaves the BIOS path in use, so later sends still reach the
  // line. A second close keeps it that way.
  CloseComPort();
  EXPECT_EQ(line->output, "bye");
  EXPECT_TRUE(door.UseBiosComm);
  EXPECT_FALSE(door.DriverInstalled);
  SendRemote(" now");
  FlushOutput();
  EXPECT_EQ(line->output, "bye now");
  CloseComPort();
  EXPECT_TRUE(door.UseBiosComm);
}

TEST_F(SerialTest, SendCutsTextsAt255Bytes) {
  for (bool bios : {false, true}) {
    door.UseBiosComm = bios;
    line->output.clear();
    SendRemote(std::string(300, 'w'));
    FlushOutput();
    EXPECT_EQ(line->output.size(), 255u);
  }
}

TEST_F(SerialTest, OpenComPortTakesTheLineNamedForThePortAndFlushesHeldOutputWhenItCloses) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The variable for COM2 names the line for ComPortNumber 1 as a descriptor, here one end of the
  // socket pair.
  setenv("KORVA_COM2", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  door.ComPortNumber = 1;
  OpenComPort();
  unsetenv("KORVA_COM2");
  ASSERT_NE(CallerLine(), nullptr);
  EXPECT_FALSE(CallerLine()->IsDoorStdio());
  EXPECT_TRUE(CarrierPresent());
  SendRemote("first");
  SendRemote(" last");
  // Dropping the caller line flushes the held 'first last', which is then read from the other end
  // of the pair.
  SetCallerLine(nullptr);
  char buffer[32] = {};
  ssize_t n = read(pair[1], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "first last");
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
