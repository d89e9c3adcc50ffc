#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/door_test.h"
#include "platform/clock.h"
#include "platform/signals.h"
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
    SetBeforeWaitHook(nullptr);
    ClearHangUpRequest();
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

// Real milliseconds that a long wait lasted.
template <typename Wait>
int64_t WaitedMs(Wait wait) {
  auto before = std::chrono::steady_clock::now();
  wait();
  auto waited = std::chrono::steady_clock::now() - before;
  return std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
}

// A prompt's long wait still lasts until its deadline when nothing comes, and
// the fake clock moves by the ordinary tick, whatever the deadline.
TEST_F(WaitTest, WaitUntilADeadline) {
  int64_t start = ClockMs();
  WaitForInputUntil(20000);
  EXPECT_EQ(ClockMs() - start, WaitTickMs);
  UseRealClock();
  EXPECT_GE(WaitedMs([] { WaitForInputUntil(300); }), 250);
}

// A hang-up or end signal ends a long wait at once, also one that arrived
// just before the wait began (after the loop last looked at its flag).
TEST_F(WaitTest, HangUpSignalEndsALongWait) {
  UseRealClock();
  InstallLineSignals();
  for (int sig : {SIGHUP, SIGTERM}) {
    ClearHangUpRequest();
    std::thread signaller([sig] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), sig);
    });
    EXPECT_LT(WaitedMs([] {
                while (!HangUpRequested()) WaitForInputUntil(30000);
              }),
              10000)
        << sig;
    signaller.join();
    EXPECT_TRUE(HangUpRequested());

    raise(sig);
    EXPECT_LT(WaitedMs([] { WaitForInputUntil(30000); }), 10000) << sig;
  }
}

// While the serial driver still holds output a long wait lasts only the
// ordinary tick, so the output goes on when the line takes it.
TEST_F(WaitTest, HeldOutputShortensALongWait) {
  UseRealClock();
  SetBeforeWaitHook([] { return true; });
  EXPECT_LT(WaitedMs([] { WaitForInputUntil(30000); }), 10000);
}

}  // namespace
