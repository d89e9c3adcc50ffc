// A remote caller on the fake line for the library tests: the caller's keys
// go in, and everything the door sent comes back as bytes.
#pragma once

#include <string>

#include "common/door_test.h"
#include "common/fake_line.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/linedev.h"

class LibraryCallTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    line = InstallFakeLine();
    door.LocalMode = false;
    // An hour to go, so the More prompt's time check lets the call go on.
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 600);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
  }
  void TearDown() override {
    ResetSerialDriverForTest();
    ResetCallerLineForTest();
    DoorTest::TearDown();
  }
  std::string Sent() {
    FlushOutput();
    return line->output;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }
  FakeLine* line = nullptr;
};
