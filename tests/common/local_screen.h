// Small helpers for tests that read the local screen during a local call.
#pragma once

#include <string>
#include <vector>

#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/screen.h"

// The whole local screen, one line of text per row.
inline std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= ScreenRows; row++) text += ScreenRowText(row) + "\n";
  return text;
}

// The non-blank rows of the local screen, top to bottom.
inline std::vector<std::string> ScreenLines() {
  std::vector<std::string> lines;
  for (int row = 1; row <= ScreenRows; ++row)
    if (!ScreenRowText(row).empty()) lines.push_back(ScreenRowText(row));
  return lines;
}

// A local call with an hour to go: local display on, time left for the
// More prompt's time check.
inline void StartLocalCall() {
  door.PcbSys[0] = '-';
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 600);
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
}
