#include "console/shell.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "callerio/input.h"
#include "callerio/output.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/wait.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"

namespace {

constexpr int PathNotFound = 3;
constexpr size_t FileNameMax = 64;

std::string ShellProgram() { return door.ComSpec.empty() ? "/bin/sh" : door.ComSpec; }

// Reads a line from the local keyboard only, echoed on the local screen.
// Keys the caller types meanwhile wait in the line for later.
std::string LocalInputLine(size_t maxLen) {
  std::string text;
  for (;;) {
    // A caller who hangs up meanwhile ends the question unanswered.
    if (HangUpRequested() || (!door.LocalMode && !CarrierPresent())) return {};
    if (!LocalKeyPressed()) {
      // A key, a hang-up or a signal ends the wait; the second is a backstop.
      WaitForInputUntil(1000);
      continue;
    }
    uint8_t key = LocalReadKey();
    if (key == 0) {
      LocalReadKey();  // an extended key's scan code: not part of a name
      continue;
    }
    if (key == '\r') return text;
    if ((key == 8 || key == 127) && !text.empty()) {
      text.pop_back();
      ConsoleWrite("\b \b");
    } else if (key == 27) {
      while (!text.empty()) {
        text.pop_back();
        ConsoleWrite("\b \b");
      }
    } else if (key >= 32 && text.size() < maxLen && LocalWhereX() < 80) {
      text += static_cast<char>(key);
      ConsoleWrite(std::string(1, static_cast<char>(key)));
    }
  }
}

}  // namespace

void SysopShell() {
  if (!SysopTerminalActive()) {
    ConsoleWriteLine("");
    ConsoleWriteLine("No shell: the door has no sysop terminal of its own.");
    return;
  }
  LocalClearScreen();
  NewLine();
  NewLine();
  ShowMessage("Sysop exited to DOS at " + TimeText(), true);
  FlushOutput();
  std::string notice = "Type EXIT to return to " + door.ProgramName;
  ConsoleWriteLine("");
  ConsoleWriteLine(notice);

  RunOnSysopTerminal(ShellProgram(), "\r\n" + notice + "\r\n");
  std::error_code failed;
  std::filesystem::current_path(door.HomeDir, failed);
  if (failed) RunTimeError(PathNotFound);

  LocalClearScreen();
  door.LineCount = 1;
  NewLine();
  NewLine();
  ShowMessage("Sysop back from DOS at " + TimeText(), true);
  ForceEnter();
}

void InputFromFile() {
  if (door.InputFileActive) {
    door.InputFileActive = false;
    DosClose(door.InputFileHandle);
    door.InputFileHandle = -1;
    return;
  }
  // The question is the sysop's: the caller neither sees it nor answers it.
  ConsoleWriteLine("");
  ConsoleWrite("Input from what file: (Enter)=none? ");
  std::string name = LocalInputLine(FileNameMax);
  ConsoleWrite("\r");
  LocalClearEol();
  TrimRight(name);
  if (name.empty()) return;
  int handle = DosOpen(name, DosRead_);
  door.InputFileActive = handle >= 0;
  door.InputFileHandle = handle;
}
