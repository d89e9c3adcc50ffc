// Small helpers for tests that read the local screen during a local call.
#pragma once

#include <string>

#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/screen.h"

// The whole local screen, one line of text per row.
inline std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= ScreenRows; row++) text += ScreenRowText(row) + "\n";
  return text;
}

// A local call with an hour to go: local display on, time left for the
// More prompt's time check.
inline void StartLocalCall() {
  door.PcbSys[0] = '-';
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 600);
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
}
