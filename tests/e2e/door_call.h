// The shared shape of the end-to-end call fixtures: a board in a temporary
// folder, a caller on a line to the real door, and the end of the door.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/local_door.h"
#include "e2e/remote_call.h"

class DoorCall : public ::testing::Test {
 protected:
  // Opens the caller's line; the caller is ready for keys.
  void OpenLine(LineKind kind = LineKind::Fd) {
    line = OpenCallerLine(kind);
    ASSERT_TRUE(line.caller);
  }
  // Starts the door in the board's door folder on the open line, with the
  // clock set and env's NAME=value settings added.
  void StartOnLine(const std::vector<std::string>& env = {},
                   const std::string& clock = "2026-03-14 10:00:00") {
    std::vector<std::string> all = {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=" + clock};
    all.insert(all.end(), env.begin(), env.end());
    run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, door, all, line);
    ASSERT_GT(run.pid, 0);
  }
  void TearDown() override {
    if (run.pid > 0) WaitDoor(run, 0);
    if (HasFailure() && line.caller) std::cerr << "caller screen:\n" << Caller().Screen().ScreenText();
  }
  ScriptedCaller& Caller() { return *line.caller; }
  // Sends keys once text has arrived.
  void Answer(const std::string& text, const std::string& keys, int timeoutMs = 20000) {
    ASSERT_TRUE(Caller().WaitFor(text, timeoutMs)) << "waiting for " << text << "\n" << Caller().Unmatched();
    ASSERT_TRUE(Caller().Send(keys));
  }
  // Quits at the main menu and expects the door to end normally.
  void QuitAtTheMenu() {
    Answer("Selection: ", "Q");
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);
  }

  TempFolder root;
  std::string door = root.path + "/door";
  RemoteLine line;
  DoorRun run;
};

// Listing lines for the boards of the tests: lines joined with CR LF, and an
// entry in the board's layout (name 1-13, size 14-22, date 23-32, text from 33).
inline std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

inline std::string Entry(const std::string& name, const std::string& text) {
  char line[128];
  std::snprintf(line, sizeof line, "%-13s%9s%10s  %s", name.c_str(), "1234", "01-02-93", text.c_str());
  return line;
}
