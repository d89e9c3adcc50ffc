#include "app/menu.h"

#include "app/config.h"
#include "app/forms.h"
#include "app/request.h"
#include "app/restorearea.h"
#include "app/retrieve.h"
#include "app/search.h"
#include "app/setupcheck.h"
#include "app/volindex.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "drivers/console.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/dropstart.h"
#include "kit/startup.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "support/fileutil.h"
#include "support/strings.h"

namespace {

const char* const Title = "The On-Line Korva Door Ver. 1.0.";
constexpr int VolumeListLine = 10;  // of korva.cfg

struct MenuRow {
  const char* key;
  const char* label;
};

const MenuRow MenuRows[] = {
    {"F)", "iles Menu"}, {"D)", "ownload file(s)"}, {"T)", "ext Search"},
    {"R)", "equest a Volume"}, {"Q)", "uit"},
};

void DrawMainMenu() {
  SetBackground(0);
  SetColor(15);
  ClearScreen();
  DisplayFile(door.Config.MenuScreen);
  PutText(1, 23, 8, 0, CenterText(Title, 79), false);
  int row = 15;
  for (const MenuRow& item : MenuRows) {
    PutText(6, row, 15, 0, item.key, false);
    PutText(8, row, 11, 0, item.label, false);
    row++;
  }
}

// The board's name for the closing line: line 94 of PCBOARD.DAT.
std::string BoardName() {
  std::string name = door.Board.SysopMacros[0];
  TrimRight(name);
  return name;
}

}  // namespace

void MainMenu() {
  for (;;) {
    // Words typed ahead that no function took are dropped, so the menu is
    // always drawn before it waits.
    door.CommandLine.clear();
    DrawMainMenu();
    char choice = ' ';
    PromptKey(6, 22, 14, 0, "Selection: ", choice, "FDTRQ");
    if (door.CallEnded) return;
    switch (choice) {
      case 'F':
        FilesMenu(door.Config.FilesScreen, door.Config.VolumeListFile, ConfigLine(VolumeListLine));
        break;
      case 'T':
        TextSearch();
        break;
      case 'R':
        VolumeRequest();
        break;
      case 'D':
        RetrieveFiles();
        break;
      case 'Q':
        return;
      default:
        break;
    }
    if (door.CallEnded) return;
  }
}

int KorvaMain(const std::vector<std::string>& args) {
  // The sysop's set-up check starts no call: nothing of the door is brought up.
  if (!args.empty() && args[0] == "--check") return CheckSetup();
  // First of all: a hang-up in the first moments must not end the door by
  // the default action.
  InstallLineSignals();
  bool clockSet = SetClockFromEnvironment();
  InitLocalConsole();
  if (!clockSet) ConsoleWriteLine("KORVA_CLOCK is not YYYY-MM-DD HH:MM:SS[xN]; using the real clock");
  // A start from a drop file writes the board files for the call and then
  // runs the normal start on them.
  bool dropFile = IsDropFileStart(args);
  InitDoorConfig(dropFile ? StartFromDropFile(args) : args);

  SetColor(7);
  door.CurBackground = 0;
  ClearScreen();

  if (!args.empty() && UpperCased(args[0]) == "/NDX") {
    // A build stopped by SIGTERM or SIGHUP ends with 1, so a script does not
    // take the shortened index for a whole one.
    ExitProgram(BuildIndex() ? 0 : 1);
  }

  ReadDoorConfig();
  if (dropFile) UseDropFileBoard();
  const std::string hostType = "1";
  door.FlagOption = true;
  HandOverHostFiles();
  ConsoleWriteLine("!!!!!");
  OpenDoor(door.Config.DoorDir, door.Config.BoardDir, hostType);
  ConsoleWriteLine("out");
  if (dropFile) UseDropFileName();
  door.ProgramName = "KORVA 1.00";
  door.FlagOption = true;
  // Restore areas that a killed door of this node left behind.
  ClearStaleRestoreAreas();

  MainMenu();

  ClearScreen();
  PutText(2, 20, 14, 0, "Returning to " + BoardName() + ".....", false);
  FileDelete(WorkingFile("sales.sys"));
  FileDelete(WorkingFile("sales.dat"));
  CloseDoor();
}
