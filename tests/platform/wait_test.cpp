#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "common/door_test.h"
#include "platform/clock.h"
#include "platform/wait.h"

namespace {

class WaitTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ASSERT_EQ(pipe(fds), 0);
  }
  void TearDown() override {
    SetWaitDescriptor(WaitLine, -1);
    close(fds[0]);
    close(fds[1]);
    DoorTest::TearDown();
  }
  int fds[2] = {-1, -1};
};

int64_t ClockMs() {
  ClockTime t = ClockNow();
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.hundredths * 10;
}

TEST_F(WaitTest, FakeClockAdvancesByTheTickWithOrWithoutInput) {
  int64_t start = ClockMs();
  WaitForInputOrTick(50);
  EXPECT_EQ(ClockMs() - start, 50);
  SetWaitDescriptor(WaitLine, fds[0]);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  WaitForInputOrTick(120);
  EXPECT_EQ(ClockMs() - start, 170);
}

// With the real clock a readable descriptor ends the wait at once instead of
// after the tick.
TEST_F(WaitTest, ReadableDescriptorEndsARealWait) {
  UseRealClock();
  for (WaitSource source : {WaitLine, WaitKeyboard}) {
    SetWaitDescriptor(source, fds[0]);
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    auto before = std::chrono::steady_clock::now();
    WaitForInputOrTick(20000);
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_LT(waited, std::chrono::seconds(10)) << source;
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);
    SetWaitDescriptor(source, -1);
  }
}

}  // namespace
