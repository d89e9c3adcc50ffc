/*
 * Brings a door call up. InitDoorConfig resets the shared door state and stores the command line,
 * paths and run mode. OpenDoor relies on the door.Args stored there: it reads the board's
 * hand-over image and data, the kit config through ReadComMode, and the caller. It then opens the
 * com port, turns the status line on and returns the event check's answer. DirPlusName and
 * WorkingFile build paths for the hand-over files and the door's per-call files.
 */
#include "kit/startup.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "callerio/charset.h"
#include "console/carrier.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/timelimit.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

void SetFlagText(int offset, const char* text) {
  // Copies the text without its terminating zero into the PCBOARD.SYS image at offset.
  std::memcpy(door.PcbSys.data() + offset, text, std::strlen(text));
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  // Returns an empty string when the current directory cannot be read.
  return ec ? std::string() : dir;
}

}  // namespace

std::string DirPlusName(const std::string& dir, const std::string& name) {
  // Example: "/srv/door" gives "/srv/door/x", while "C:\DOOR", or a path holding both separators,
  // gives "C:\DOOR\x".
  bool posix = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  return dir + (posix ? "/" : "\\") + name;
}

std::string WorkingFile(const std::string& name) {
  return door.CallFolder.empty() ? name : DirPlusName(door.CallFolder, name);
}

void InitDoorConfig(const std::vector<std::string>& args) {
  door.Args = args;
  // The PCBOARD.SYS image starts as all blanks, with only these three fields set.
  door.PcbSys.fill(' ');
  SetFlagText(pcbsys::Display, "-1");
  SetFlagText(pcbsys::PortSpeed, "19200");
  SetFlagText(pcbsys::ConnectSpeed, "Local");

  door.UserRecord.fill(0);
  door.Board = BoardConfig{};
  door.ConnectSpeed.clear();
  door.FirstName.clear();
  door.FullName.clear();
  door.CommandLine.clear();
  door.TypeAhead.clear();
  door.FlagList.clear();
  door.CommandKeys.clear();
  door.HomeDir.clear();
  door.LineCount = 0;
  door.CloseState = -99;

  door.StatusMode = '0';
  door.LastAccounting = SecondsOfDay();

  // Parameter n is the nth argument, counting from 1; a missing one is empty.
  auto parameter = [&](size_t n) { return n <= args.size() ? args[n - 1] : std::string(); };
  door.KitConfigFile = parameter(1);
  door.BoardFilesDir = parameter(2);
  // A three-character directory such as "C:\" loses its last character and becomes "C:".
  if (door.BoardFilesDir.size() == 3) door.BoardFilesDir.pop_back();
  door.ScratchLine = Cut(parameter(3), 255);
  // The third parameter's first character is the run mode. A two-character parameter ending in G,
  // such as "NG", also turns the More prompt off.
  if (!door.ScratchLine.empty()) {
    door.RunMode = door.ScratchLine[0];
    door.NoMorePrompts = door.ScratchLine.size() == 2 && door.ScratchLine[1] == 'G';
  }
  door.Board.CallerLogPath.clear();
  door.DoorBatPath = MakePath(door.BoardFilesDir, "$DOOR.BAT");
  door.PcbSysPath = MakePath(door.BoardFilesDir, "PCBOARD.SYS");
  const char* comspec = std::getenv("COMSPEC");
  door.ComSpec = comspec ? comspec : "";
}

void ReadComMode() {
  door.HomeDir = CurrentDirectory();
  door.UseBiosComm = true;
  door.LocalDisplay = true;
  // With NONE the file is not read: BIOS comm and the local display stay on.
  if (door.KitConfigFile == "NONE") return;

  DosText config;
  AssignDosText(config, door.KitConfigFile);
  if (OpenRead(config) != 0) CantOpen();
  std::string line = UpperCased(ReadTextLine(config, 255));
  if (!door.LocalMode && !line.empty()) {
    if (line[0] == 'I' || line[0] == 'H') door.UseBiosComm = false;
    if (line[0] == 'P') door.LocalDisplay = false;
  }
  CloseText(config);
}

bool OpenDoor(const std::string& doorDir, const std::string& boardDir, const std::string& hostType) {
  (void)boardDir;  // accepted for the application's sake; the kit does not use it
  door.HostType = hostType;
  door.ProgramName = "Nimbra";
  InstallExitHandler();

  if (door.Args.empty()) {
    ConsoleWriteLine("");
    ConsoleWriteLine("Usage:   PROGRAM CONFIG_FILE ");
    ConsoleWriteLine("Example: KORVA KORVA.CFG ");
    ErrorExit(" Invalid command parameters");
  }
  // LOCAL as the last parameter marks a local run.
  door.LocalRun = door.Args.back() == "LOCAL";

  ReadPcbSys(DirPlusName(doorDir, "sales.sys"));
  ReadPcbDat(doorDir);
  ReadComMode();
  LoadUser(hostType);
  LocalNormal();
  // A local-mode call gets port number -1 before the port is opened.
  if (door.LocalMode) door.ComPortNumber = -1;
  OpenComPort();
  SetOutputWaitWatch(WatchOutputWait);
  CheckCarrier();
  ChooseCallerCharset();
  StatusLineOn();
  door.HomeDirCheck = CurrentDirectory();
  BuildDoorFileNames();

  // Debug logging follows the ZELDEBUG environment setting. Its first line carries the caller's
  // speed and name, which are loaded by this point.
  door.DebugLogging = EnvIsOn("ZELDEBUG");
  if (door.DebugLogging) OpenDebugLog();
  door.CommandLine.clear();
  door.ScratchLine.clear();
  door.FlagOption = false;
  if (door.DebugLogging)
    DebugLogWrite(DateText() + " " + TimeText() + " (" + door.ConnectSpeed + ") " + door.FullName + "\r\n");

  // With mode 1 the result is true when the caller's minutes left reach the minutes until the
  // event. It is false when no event is active.
  return CheckEventTime(1);
}
