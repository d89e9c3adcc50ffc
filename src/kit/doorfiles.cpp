#include "kit/doorfiles.h"

#include <utility>

#include "callerio/charset.h"
#include "callerio/color.h"
#include "callerio/output.h"
#include "console/carrier.h"
#include "console/flags.h"
#include "console/status.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/startup.h"
#include "kit/timelimit.h"
#include "platform/linedev.h"
#include "platform/process.h"
#include "support/dosfile.h"
#include "support/fileutil.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

DosText debugLog;

// A caller chose his own name at the board; in a command line it keeps only
// letters, digits, blanks and ". - _", so the interpreter never reads it as syntax.
std::string CommandSafeName(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == ' ' || c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return safe;
}

}  // namespace

void BuildDoorFileNames() {
  door.ScratchLine = IntToStr(door.UserRecord[users::ArchiveNumber]);
  door.ScratchArchive = door.ScratchLine + door.Board.ArchiveExt;
  door.MailArchive = door.ScratchLine + door.Board.ArchiveExt;
  // In the door's own folder: the root of a drive is not the door's to write,
  // and every node would share it.
  door.DoorResPath = DirPlusName(door.HomeDir, "$DOOR.RES");
  door.DebugLogName =
      Cut("DEBUG" + (door.Board.MultiNode ? door.Board.NodeNumber : std::string()) + ".OUT", 50);
}

namespace {

// The names are made safe only where the text becomes a command line.
void ExpandTokens(std::string& command, bool forCommand) {
  if (command.find('$') == std::string::npos) return;
  auto name = [forCommand](const std::string& text) { return forCommand ? CommandSafeName(text) : text; };
  const uint8_t* sys = door.PcbSys.data();
  const std::pair<const char*, std::string> macros[] = {
      {"$C$", GetText(sys, pcbsys::ConnectSpeed, 5)},
      {"$B$", GetText(sys, pcbsys::PortSpeed, 5)},
      {"$N$", IntToStr(static_cast<int16_t>(door.ComPortNumber + 1))},
      {"$R$", door.DoorResPath},
      {"$@$", "@" + DirPlusName(door.BoardFilesDir, "$DOOR.NAM")},
      {"$FIRST$", name(door.FirstName)},
      {"$SCRATCH$", door.ScratchArchive},
      {"$MAIL$", door.MailArchive},
      {"$SYSOP$", door.Board.SysopName},
      {"$NAME$", name(door.FullName)},
      {"$CONF$", IntToStr(door.UserRecord[users::ConferenceMacro])},
  };
  for (const auto& [macro, value] : macros) ReplaceAll(command, macro, value);
  // The minutes left are taken at the moment they are needed.
  if (command.find("$TIME$") != std::string::npos) ReplaceAll(command, "$TIME$", IntToStr(MinutesLeft()));
  ReplaceAll(command, "$NODE$", door.Board.NodeNumber);
}

}  // namespace

void ExpandMacros(std::string& command) { ExpandTokens(command, true); }

void ExpandScreenMacros(std::string& text) { ExpandTokens(text, false); }

void CheckCommandLength(std::string& tail) {
  if (tail.size() <= MaxCommandTail) return;
  ShowMessage("WARNING: COMMAND LINE TOO LONG!", true);
  ShowMessage(tail, true);
  tail.clear();
}

// The command line is used whole: the host passes far longer ones than DOS.
int RunExternal(std::string command) {
  NewLine();
  DisplayLine(GreenCode() + "Processing your request.  Please wait ...");
  DefaultColor();
  FlushOutput();
  ExpandMacros(command);
  std::string tail = "/c " + command;
  CheckCommandLength(tail);
  int exitCode = -1;
  if (!tail.empty()) {
    // A program that talks to the caller gets the line (relayed on a telnet
    // line); the door reads nothing from it until the program has ended.
    LineDevice* line = CallerLine();
    if (line != nullptr) {
      LineProgramRun run = RunCommandOnCallerLine(tail.substr(3), *line);
      DiscardReceived();
      ResetCallerKeys();
      if (run.started == 0) exitCode = run.exitCode;
      if (run.callerGone) CheckCarrier();
    } else {
      pid_t child;
      ChildStreams streams;
      streams.ownGroup = true;
      if (StartHostProgram(CommandInterpreter(), tail, streams, child) == 0)
        exitCode = WaitHostProgram(child);
    }
  }
  door.CommandLine.clear();
  UpdateStatusLine(0);
  CheckResultFile();
  return exitCode;
}

void PrinterWrite(const std::string& text) {
  std::string line = Cut(text, 128);
  int handle = DosOpen("LPT" + door.Board.PrinterPort, DosWriteMode);
  if (handle == -1) return;
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] != '\x1B') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && static_cast<uint8_t>(line[i]) < 'A') i++;
      // i now stands on the sequence's final byte (or past the end); the loop skips it.
    } else {
      i++;
    }
  }
  if (!out.empty()) DosWrite(handle, out.data(), static_cast<int>(out.size()));
  DosClose(handle);
}

void OpenDebugLog() {
  AssignDosText(debugLog, door.DebugLogName);
  door.DebugLogging = OpenAppend(debugLog) == 0;
  door.DebugLogHandle = door.DebugLogging ? debugLog.Handle : -1;
}

void CloseDebugLog() {
  if (!door.DebugLogging) return;
  CloseText(debugLog);
  door.DebugLogging = false;
  door.DebugLogHandle = -1;
}

void DebugLogWrite(const std::string& text) {
  if (door.DebugLogging) WriteText(debugLog, text);
}

void NotFoundNotice(const std::string& name) {
  ShowMessage("(" + Cut(name, 128) + ") not found on disk!", true);
}
