// Base fixture for unit tests: every test starts from a reset door state, a
// fake clock at a known time, a blank local screen, an empty local keyboard,
// no caller line, and its own temporary folder as the current directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kit/door_state.h"

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes bytes to a file below the test folder (folders are created).
  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name);
  bool FileExists(const std::string& name);

  std::string dir;  // the test's temporary folder, also the current directory
  std::string previousDir;
};

// Resets every module's global state; DoorTest::SetUp calls it. Each module
// that keeps state outside DoorState adds its reset here.
void ResetAllModulesForTest();
