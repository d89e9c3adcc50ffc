// A caller's Ctrl-S, Ctrl-Q and Ctrl-K on a socket line during a long
// non-stop screen, through the kit's interrupt-driven path: the door keeps
// only a few kilobytes ahead of what a slow caller has read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e/local_door.h"
#include "e2e/remote_call.h"

namespace {

constexpr size_t Bound = 64 * 1024;  // the most that may arrive after the key

class SlowCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "page_length=0", "kit_line=INTERRUPT"}));
    // About 20 MB of 79-column lines as the main menu's screen.
    std::ofstream menu(root.path + "/door/menu.scr", std::ios::binary | std::ios::trunc);
    std::string text = std::string("the quick brown fox jumps over the lazy dog 0123456789 ") + "abcdefghijklmnop";
    char number[16];
    for (int i = 0; i < 260000; ++i) {
      std::snprintf(number, sizeof number, "%06d ", i);
      menu << number << text << "\r\n";
    }
    menu.close();
    line = OpenCallerLine(LineKind::Fd);
    ASSERT_TRUE(line.caller);
    run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, root.path + "/door",
                    {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-14 10:00:00"}, line);
    ASSERT_GT(run.pid, 0);
  }
  void TearDown() override {
    if (run.pid > 0) WaitDoor(run, 0);
  }
  ScriptedCaller& Caller() { return *line.caller; }
  size_t Got() const { return line.caller->Received().size(); }

  // Reads a few kilobytes at a time, with pauses: the caller stays slow.
  size_t ReadSlowly() {
    size_t got = Caller().ReadUpTo(4096, 50);
    usleep(1000);
    return got;
  }
  // Reads slowly until total bytes came.
  bool ReadSlowlyUntil(size_t total) {
    long long deadline = MonotonicMs() + 30000;
    while (Got() < total) {
      if (MonotonicMs() > deadline || !Caller().Reading()) return false;
      ReadSlowly();
    }
    return true;
  }
  // Reads slowly until the text has come after offset from; its offset, or
  // npos at the deadline.
  size_t ReadSlowlyUntilText(const std::string& text, size_t from) {
    long long deadline = MonotonicMs() + 30000;
    for (;;) {
      size_t at = Caller().Received().find(text, from);
      if (at != std::string::npos || MonotonicMs() > deadline || !Caller().Reading()) return at;
      ReadSlowly();
    }
  }
  // Reads slowly until nothing has come for quietMs, or until more than most
  // bytes came; returns the bytes read.
  size_t ReadUntilQuiet(int quietMs, size_t most) {
    size_t from = Got();
    long long quietSince = MonotonicMs();
    while (MonotonicMs() - quietSince < quietMs && Got() - from <= most && Caller().Reading()) {
      if (ReadSlowly() > 0) quietSince = MonotonicMs();
    }
    return Got() - from;
  }

  TempFolder root;
  RemoteLine line;
  DoorRun run;
};

TEST_F(SlowCaller, CtrlSStopsCtrlQResumesCtrlKCancelsWithinAFewKilobytes) {
  ASSERT_TRUE(ReadSlowlyUntil(256 * 1024));
  ASSERT_TRUE(Caller().Send("\x13"));
  EXPECT_LE(ReadUntilQuiet(500, 4 * Bound), Bound);

  size_t stopped = Got();
  ASSERT_TRUE(Caller().Send("\x11"));
  ASSERT_TRUE(ReadSlowlyUntil(stopped + 256 * 1024));

  ASSERT_TRUE(Caller().Send("\x0b"));
  size_t cancelled = Got();
  size_t prompt = ReadSlowlyUntilText("Selection: ", cancelled);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_LE(prompt - cancelled, Bound);
  // The 20 MB screen was cut short, not sent whole.
  EXPECT_LT(Got(), size_t{4} << 20);

  ASSERT_TRUE(Caller().Send("Q"));
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
