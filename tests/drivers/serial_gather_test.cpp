// Output to a caller who reads fast is gathered beyond the transmit ring into
// large writes; flow control, a cancel and waits still see every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/door_test.h"
#include "common/fake_line.h"
#include "drivers/serial.h"
#include "platform/linedev.h"
#include "support/timing.h"

namespace {

class SerialGatherTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    line = InstallFakeLine();
    door.LocalMode = false;
    door.UseBiosComm = false;
    door.DriverInstalled = true;
    door.ComBase = 0x3F8;
    Look();
  }
  // The driver looks at the line now, so later sends only queue until the
  // clock moves.
  static void Look() { FlushOutput(); }
  void TearDown() override {
    ResetSerialDriverForTest();
    ResetCallerLineForTest();
    DoorTest::TearDown();
  }
  // Sends count bytes in pieces of 200 and returns them.
  static std::string SendBytes(size_t count) {
    std::string all;
    for (size_t i = 0; all.size() < count; ++i) {
      std::string piece;
      for (size_t k = 0; k < 200 && all.size() + piece.size() < count; ++k)
        piece.push_back(static_cast<char>((i * 7 + k) % 251));
      SendRemote(piece);
      all += piece;
    }
    return all;
  }
  FakeLine* line = nullptr;
};

TEST_F(SerialGatherTest, StreamedOutputLeavesWholeInFewLargeWrites) {
  std::string sent = SendBytes(300 * 1024);
  EXPECT_LE(line->writes, 8);
  FlushOutput();
  EXPECT_EQ(line->output, sent);
  EXPECT_EQ(door.TxRing.Count, 0);
}

TEST_F(SerialGatherTest, HeldOutputLeavesBeforeTheDoorWaits) {
  // 100 bytes stay in the ring; 5000 are partly gathered, partly in the ring.
  for (size_t count : {100u, 5000u}) {
    SCOPED_TRACE(count);
    Look();
    line->output.clear();
    std::string sent = SendBytes(count);
    EXPECT_EQ(line->output, "");
    GiveUpTime();
    EXPECT_EQ(line->output, sent);
  }
}

TEST_F(SerialGatherTest, GatheredOutputObeysXoffAndCancel) {
  struct Case {
    const char* what;
    std::string interrupt;  // what the caller sends after the output is queued
    std::string resume;     // and then
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"XOFF holds everything until the next byte", "\x13", "Z", true},
      {"Ctrl-K drops everything", "\x0B", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Look();
    line->output.clear();
    std::string sent = SendBytes(5000);
    line->input = c.interrupt;
    PollComPort();
    GiveUpTime();
    EXPECT_EQ(line->output, "");
    line->input = c.resume;
    PollComPort();
    FlushOutput();
    EXPECT_EQ(line->output, c.delivered ? sent : "");
    door.LineCount = 0;
  }
}

TEST_F(SerialGatherTest, LineThatTakesLessKeepsTheRestQueuedInOrder) {
  line->writeLimit = 700;
  std::string sent = SendBytes(20000);
  // Whatever the line has not taken is still counted as queued.
  EXPECT_LE(door.TxRing.Count, 2955);
  line->writeLimit = SIZE_MAX;
  FlushOutput();
  EXPECT_EQ(line->output, sent);
}

}  // namespace
