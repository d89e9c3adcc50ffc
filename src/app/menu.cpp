#include "app/menu.h"

#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "app/forms.h"
#include "app/indexsummary.h"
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
#include "kit/doorlog.h"
#include "kit/dropsettings.h"
#include "kit/dropstart.h"
#include "kit/startup.h"
#include "kit/timelimit.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "support/fileutil.h"
#include "support/strings.h"

namespace {

const char* const Title = "The On-Line Korva Door Ver. 1.0.";
const char* const VersionNumber = "1.00";
constexpr int VolumeListLine = 10;  // of korva.cfg

const char* const Usage =
    "Korva, a door for a library of backup tapes.\n"
    "\n"
    "usage:\n"
    "  korva KORVA.CFG BOARDDIR RUNMODE [LOCAL]   a call from a board's files\n"
    "                                             (PCBOARD.SYS, PCBOARD.DAT, USERS)\n"
    "  korva --dropfile PATH [--connect HOST:PORT]\n"
    "                                             a call from DOOR32.SYS or DOOR.SYS\n"
    "                                             (PATH: the file or its folder)\n"
    "  korva --check                              checks the set-up, writes nothing\n"
    "  korva /NDX INDEX VOLUMELIST                builds the volume index\n"
    "  korva --help | -h                          this text\n"
    "  korva --version                            the version\n"
    "\n"
    "Calls and --check run in the door folder (the one holding korva.cfg);\n"
    "board.cfg there holds the settings of drop-file starts. The door writes\n"
    "korva.log there: one line per start, restore, transfer, request, search\n"
    "and end, and every refusal.\n"
    "\n"
    "environment:\n"
    "  KORVA_COM1 ... KORVA_COM8      the caller line: stdio, fd:N, telnet:N or a device\n"
    "  KORVA_DRIVE_C ... KORVA_DRIVE_Z  the folder a DOS drive letter stands for\n"
    "  KORVA_LPT1 ... KORVA_LPT3      the file printer output is appended to\n"
    "  KORVA_CLOCK                    YYYY-MM-DD HH:MM:SS[xN]: the clock's start and speed\n"
    "  KORVA_LOCAL_KEYS               a file or FIFO read as the sysop's keyboard\n"
    "  KORVA_CHARSET                  cp437, utf8 or auto: the caller's character set\n"
    "  KORVA_SCREEN_DUMP              where the local screen is written at exit\n"
    "  KORVA_SZ_ESCAPE                on: ZMODEM sends escape every control character\n"
    "  KORVA_RESTORE_LIMIT            the longest a restore may take, in seconds\n"
    "  COMSPEC                        the command interpreter (default /bin/sh)\n"
    "  ZELDEBUG                       on: the debug log of what the caller is sent\n";

enum class StartKind { Call, DropFile, Check, Index, Help, Version, Unknown };

// Which way of starting the arguments ask for. A board's files take the
// words its batch file gives (how many is the board's choice).
StartKind KindOfStart(const std::vector<std::string>& args) {
  if (args.empty()) return StartKind::Unknown;
  const std::string& first = args[0];
  if (args.size() == 1 && (first == "--help" || first == "-h")) return StartKind::Help;
  if (args.size() == 1 && first == "--version") return StartKind::Version;
  if (args.size() == 1 && first == "--check") return StartKind::Check;
  if (UpperCased(first) == "/NDX") return args.size() == 3 ? StartKind::Index : StartKind::Unknown;
  if (IsDropFileStart(args)) {
    bool dropFile = false;
    for (size_t i = 0; i < args.size(); i += 2) {
      if ((args[i] != "--dropfile" && args[i] != "--connect") || i + 1 >= args.size() ||
          args[i + 1].empty())
        return StartKind::Unknown;
      dropFile = dropFile || args[i] == "--dropfile";
    }
    return dropFile ? StartKind::DropFile : StartKind::Unknown;
  }
  // A run mode may begin with "-" ("-G"); no board passes a long option.
  if (first.starts_with("-")) return StartKind::Unknown;
  for (const std::string& arg : args)
    if (arg.starts_with("--")) return StartKind::Unknown;
  return StartKind::Call;
}

// The caller's line of a start from the board's files, for korva.log.
std::string LineKind() {
  if (door.LocalMode) return "local";
  std::string name = "KORVA_COM" + std::to_string(door.ComPortNumber + 1);
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : "stdio";
}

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
  StartKind kind = KindOfStart(args);
  switch (kind) {
    case StartKind::Help:
      std::fputs(Usage, stdout);
      return 0;
    case StartKind::Version:
      std::printf("korva %s\n", VersionNumber);
      return 0;
    case StartKind::Unknown:
      std::fputs(Usage, stderr);
      return 2;
    case StartKind::Check:
      // The sysop's set-up check starts no call: nothing of the door is brought up.
      return CheckSetup();
    default:
      break;
  }
  // A call (or its refusal) is logged; the index build is the sysop's own run.
  if (kind != StartKind::Index) UseDoorLogSettings();
  // First of all: a hang-up in the first moments must not end the door by
  // the default action.
  InstallLineSignals();
  bool clockSet = SetClockFromEnvironment();
  InitLocalConsole();
  if (!clockSet) ConsoleWriteLine("KORVA_CLOCK is not YYYY-MM-DD HH:MM:SS[xN]; using the real clock");
  // A start from a drop file writes the board files for the call and then
  // runs the normal start on them.
  bool dropFile = kind == StartKind::DropFile;
  InitDoorConfig(dropFile ? StartFromDropFile(args) : args);

  SetColor(7);
  door.CurBackground = 0;
  ClearScreen();

  if (kind == StartKind::Index) {
    // A build stopped by SIGTERM or SIGHUP ends with 1, so a script does not
    // take the shortened index for a whole one.
    IndexSummary summary;
    bool whole = BuildIndex(&summary);
    if (whole) TellStandardOutput(IndexSummaryText(summary));
    ExitProgram(whole ? 0 : 1);
  }

  ReadDoorConfig();
  if (dropFile) UseDropFileBoard();
  const std::string hostType = "1";
  door.FlagOption = true;
  HandOverHostFiles();
  ConsoleWriteLine("!!!!!");
  OpenDoor(door.Config.DoorDir, door.Config.BoardDir, hostType);
  ConsoleWriteLine("out");
  if (dropFile) {
    UseDropFileName();
    LogCallStart();
  } else {
    DoorLog(door.FullName + " from the board's files in " + door.BoardFilesDir + ", line " +
            LineKind() + ", " + std::to_string(MinutesLeft()) + " minutes left");
  }
  door.ProgramName = std::string("KORVA ") + VersionNumber;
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
