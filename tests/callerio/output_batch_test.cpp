// The caller's bytes of one DisplayText call go to the serial driver
// together; a sysop key handled between the call's pieces must still come
// after the pieces before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callerio/call_fixture.h"
#include "callerio/output.h"
#include "platform/screen.h"

namespace {

class OutputBatchTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    GoRemote();
    door.UseBiosComm = false;
    door.DriverInstalled = true;
    door.ComBase = 0x3F8;
    Sent();  // the driver's first look at the line; later sends stay queued
  }
};

TEST_F(OutputBatchTest, LocalCtrlKBetweenPiecesDropsOnlyWhatCameBefore) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += static_cast<char>('A' + i % 26);
  struct Case {
    const char* what;
    std::string keys;   // local keys waiting when the text is shown
    size_t firstSent;   // where the caller's copy of the text starts
  };
  // Near the bottom the text goes out as 79 characters, 1, then 70; the
  // keyboard is looked at when the call starts and before each of the first
  // two pieces. Keys before Ctrl-K are typed ahead.
  const std::vector<Case> cases = {
      {"no key", "", 0},
      {"Ctrl-K as the call starts", "\x0B", 0},
      {"Ctrl-K before the first piece", "x\x0B", 0},
      {"Ctrl-K after the first piece", "xy\x0B", 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLocalScreen();
    ScreenSetCursor(1, 22);
    door.TypeAhead.clear();
    PushLocalKeys(c.keys);
    DisplayText(text);
    EXPECT_EQ(Sent(), text.substr(c.firstSent));
    EXPECT_EQ(ScreenRowText(23), text.substr(80));
    LeftoverKeys();
  }
}

}  // namespace
