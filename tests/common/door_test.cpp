/*
 * Sets up and tears down the shared fixture. SetUp remembers the working folder, makes a fresh
 * temporary folder and enters it, fixes the clock and then resets every module. TearDown goes back
 * to the old folder and deletes the temporary one. The file helpers take names relative to the
 * test folder.
 */
#include "common/door_test.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "callerio/charset.h"
#include "drivers/serial.h"
#include "kit/doorlog.h"
#include "msgbase/msgbase.h"
#include "platform/ansi.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/linedev.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "support/runtime.h"

namespace fs = std::filesystem;

void ResetAllModulesForTest() {
  ResetDoorState();
  SetDoorLog(DoorLogDefaultName);
  SetDoorLogCaller("", "");
  SetWaitDescriptor(WaitLine, -1);
  SetWaitDescriptor(WaitKeyboard, -1);
  ResetCallerLineForTest();
  ResetSerialDriverForTest();
  SetCallerCharset(CallerCharset::Cp437);
  ResetCallerKeys();
  ResetLocalScreen();
  ResetAnsi();
  ResetLocalKeyboard();
  // A null handler and a null hook keep one test's handler and hook from staying installed into
  // the next test.
  SetRunTimeErrorHandler(nullptr);
  SetBaseWaitHook(nullptr);
}

void DoorTest::SetUp() {
  previousDir = fs::current_path().string();
  std::string pattern = (fs::temp_directory_path() / "korva-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's name. If it fails, the
  // ASSERT ends SetUp before dir is set, and TearDown then removes nothing.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  fs::current_path(dir);
  UseFakeClock(ClockTime{2026, 3, 15, 10, 0, 0, 0});
  ResetAllModulesForTest();
}

void DoorTest::TearDown() {
  std::error_code ec;
  // The error_code forms keep TearDown from throwing when the folder is gone or cannot be left or
  // removed.
  fs::current_path(previousDir, ec);
  if (!dir.empty()) fs::remove_all(dir, ec);
}

void DoorTest::WriteFile(const std::string& name, const std::string& bytes) {
  fs::path path = fs::path(dir) / name;
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DoorTest::ReadFile(const std::string& name) {
  std::ifstream in(fs::path(dir) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool DoorTest::FileExists(const std::string& name) {
  return fs::exists(fs::path(dir) / name);
}
