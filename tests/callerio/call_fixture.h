// A call for caller I/O tests: the local display and caller alarm on, a local
// call unless GoRemote() puts a fake caller line in place.
#pragma once

#include <memory>
#include <string>

#include "callerio/charset.h"
#include "common/door_test.h"
#include "common/fake_line.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "support/timing.h"

// A fake caller line whose input and carrier follow the clock.
class TimedLine : public FakeLine {
 public:
  size_t Read(uint8_t* buffer, size_t size) override {
    return MsOfDay() >= inputFromMs ? FakeLine::Read(buffer, size) : 0;
  }
  bool Carrier() override { return carrier || (carrierBackMs >= 0 && MsOfDay() >= carrierBackMs); }

  int32_t inputFromMs = 0;    // the input can be read from this time of day on
  int32_t carrierBackMs = -1; // a dropped carrier comes back at this time of day
};

class CallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    SetCallFlags();
  }

  static void SetCallFlags() {
    SetFlag(0, true);   // local display
    SetFlag(2, false);  // printer
    SetFlag(4, false);  // page bell
    SetFlag(6, true);   // caller alarm
    door.PcbSys[8] = ' ';
  }

  static void SetFlag(int offset, bool on) {
    door.PcbSys[offset] = on ? '-' : ' ';
    door.PcbSys[offset + 1] = on ? '1' : '0';
  }

  void GoRemote() {
    door.LocalMode = false;
    auto timed = std::make_unique<TimedLine>();
    line = timed.get();
    SetCallerLine(std::move(timed));
  }

  // Everything the caller received since the last call.
  std::string Sent() {
    FlushOutput();
    std::string bytes = line->output;
    line->output.clear();
    return bytes;
  }

  // Local keys still waiting, as bytes (an extended key as 0 and its scan code).
  static std::string LeftoverKeys() {
    std::string keys;
    while (LocalKeyPressed()) keys += static_cast<char>(LocalReadKey());
    return keys;
  }

  // Caller keys not read yet.
  std::string CallerKeysLeft() {
    std::string keys;
    while (CallerKeyReady()) keys += static_cast<char>(ReadCallerKey());
    return keys + line->input;
  }

  TimedLine* line = nullptr;
};
