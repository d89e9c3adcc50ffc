#include "kit/closing.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/output.h"
#include "console/carrier.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/doorlog.h"
#include "kit/prompts.h"
#include "kit/timelimit.h"
#include "platform/crash.h"
#include "platform/linedev.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/sockets.h"
#include "platform/terminal.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

const char* const KitVersion = "3.0 of 06-02-89";
constexpr int LogLineWidth = 62;

bool inFatalError = false;
std::string forStandardError;  // written once the sysop's terminal is given back
std::string forStandardOutput;
void (*exitHook)(int code) = nullptr;

[[noreturn]] void ReportFatal(const std::string& message, const std::string& fileLine);

std::vector<void (*)()> exitCleanups;

// The run-time error report: the error number and the address as
// segment:offset of its low 20 bits; a file error also names its file.
void ExitHandler(int code, uint32_t address) {
  uint16_t segment = static_cast<uint16_t>((address >> 4) & 0xF000);
  uint16_t offset = static_cast<uint16_t>(address & 0xFFFF);
  ReportFatal("Runtime error: " + LongToStr(code) + " PC=" + HexWord(segment) + ":" + HexWord(offset),
              FileErrorLine(code));
}

// A caller-log record of the call: "03-14-91 (21:07) (2) JOHN DOE" and status.
std::string CallRecord(const std::string& status) {
  std::string record = DateText() + " (" + TimeText() + ") ";
  if (door.Board.MultiNode) record += "(" + door.Board.NodeNumber + ")";
  return record + " " + door.FullName + status;
}

std::string OffStatus() {
  return door.RunMode == 'G' ? " Off Automatically" : " Off Abnormally";
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

void CrashExit(int code, uint32_t address) {
  // The crash may have stopped the transmit step halfway; the report's own
  // output must not wait for a step that never resumes.
  door.TransmitBusy = false;
  ExitHandler(code, address);
}

}  // namespace

void LogLine(const std::string& text) {
  std::string line = Cut(text, 128);
  if (door.PcbSys[pcbsys::Printer] == '-') PrinterWrite("    " + line + "\r\n");
  if (door.Board.CallerLogPath.empty()) return;
  DosText log;
  AssignDosText(log, door.Board.CallerLogPath);
  if (OpenAppend(log) != 0) return;
  line.resize(LogLineWidth, ' ');
  // The next append starts at the first end mark of the log's last block, so
  // a Ctrl-Z in the text (a corrupt name, say) would cut this record short.
  std::replace(line.begin(), line.end(), '\x1A', ' ');
  WriteText(log, line + "\r\n");
  CloseText(log);
}

void ShowMessage(const std::string& text, bool display) {
  std::string message = Cut(text, 128);
  if (display) {
    DisplayWhite(message);
    NewLine();
  }
  LogLine("      " + message);
}

void LogMessage(const std::string& text) {
  // Each record holds what fits after the indent, cut at a blank where one
  // is near the end (else where it must be); later records are indented more.
  constexpr size_t PerRecord = LogLineWidth - 6;
  std::string rest = text;
  while (rest.size() > PerRecord) {
    size_t cut = rest.rfind(' ', PerRecord);
    if (cut == std::string::npos || cut < PerRecord / 2) cut = PerRecord;
    LogLine("      " + rest.substr(0, cut));
    size_t next = rest.find_first_not_of(' ', cut);
    rest = "  " + (next == std::string::npos ? "" : rest.substr(next));
  }
  LogLine("      " + rest);
}

void ReportToSysop(const std::string& text) {
  ConsoleWriteLine(text);
  LogMessage(text);
}

void LogOff() {
  bool quick = !door.CommandLine.empty() && door.CommandLine[0] == 'Q';
  RollUserDate();
  uint8_t* user = door.UserRecord.data();
  uint8_t* sys = door.PcbSys.data();
  std::copy(sys + pcbsys::LogonTime, sys + pcbsys::LogonTime + 5, user + users::TimeLastOn);

  int now = MinutesOfDay();
  int logon = GetInt16(sys, pcbsys::LogonMinutes);
  int used = MinutesUsed();
  int today = now < logon ? now : now - logon;
  SetInt16(user, users::MinutesToday,
           static_cast<int16_t>(GetInt16(user, users::MinutesToday) + today -
                                GetInt16(sys, pcbsys::TimeCredit)));

  door.LineCount = -10000;
  if (!quick) ShowTextFile(door.Board.LogoffScreen, LineMode);
  NewLine();
  ShowMessage("Minutes Used: " + LongToStr(used), true);
  NewLine();
  DisplayGreen("Thanks for calling, " + door.FirstName);
  DisplayLine("!");
  DefaultColor();

  LogLine(CallRecord(OffStatus()));
  LogLine(std::string(LogLineWidth, '*'));

  if (CheckEventTime(0)) {
    ShowMessage("Scheduled Event ran at " + TimeText(), false);
    LogLine(std::string(LogLineWidth, '*'));
    door.EventRan = true;
  }
  if (door.Board.ExitAfterCall && sys[pcbsys::SysopNext] == ' ') sys[pcbsys::SysopNext] = 'X';
  door.CloseState = -77;
}

void CloseDoor() {
  if (!door.LocalRun && door.CallEnded) {
    if (DropFileStarted()) LogSilentCarrierLoss();
    LogOff();
    HangUp();
    if (door.EventRan || door.Board.OffHookAfterCall) GoOffHook();
  }
  if (!door.CallEnded && DropFileStarted()) LogCallEnd(true);
  SaveUser(door.HostType);
  if (door.LocalRun)
    StatusLineOff();
  else if (door.CallEnded)
    ClearPcbSys();
  else
    WritePcbSys();
  CloseComPort();
  CloseDebugLog();
  ClearScreen();
  SetColor(7);
  ExitProgram(0);
}

void InstallExitHandler() {
  IgnoreInterruptKeys();
  SetRunTimeErrorHandler(ExitHandler);
  InstallCrashHandlers(CrashExit);
  door.ExitHandlerInstalled = true;
}

void FatalError(const std::string& message) { ReportFatal(message, ""); }

namespace {

// The fatal-error exit. The caller sees the message as it always was; the
// sysop also gets fileLine, the file an error was about, in "$door.err", on
// the console and on standard error.
void ReportFatal(const std::string& message, const std::string& fileLine) {
  // A failure while the report is being made must not start another one.
  if (inFatalError) ExitProgram(99);
  inFatalError = true;

  NewLine();
  CloseComPort();
  std::string header = DateText() + " " + TimeText() + " " + door.ProgramName + " " + KitVersion;
  std::string text = " " + Cut(message, 255);
  DosText errors;
  AssignDosText(errors, "$door.err");
  if (OpenAppend(errors) == 0) {
    WriteText(errors, header + "\r\n");
    WriteText(errors, text + "\r\n");
    if (!fileLine.empty()) WriteText(errors, " " + fileLine + "\r\n");
    CloseText(errors);
  }
  DoorLog("fatal error: " + Cut(message, 255) + (fileLine.empty() ? "" : "; " + fileLine));
  TellStandardError(header);
  TellStandardError(text);
  if (!fileLine.empty()) TellStandardError(" " + fileLine);
  ConsoleWriteLine(header);
  ShowMessage(message, true);
  if (DropFileStarted()) LogCallEnd(false);
  if (!fileLine.empty()) ConsoleWriteLine(" " + fileLine);
  ConsoleWriteLine("");
  if (!door.LocalMode) DisplayLine("Fatal Error!  Returning to system...");
  CloseDebugLog();
  FifteenSecondPause();
  ConsoleWriteLine("");
  ExitProgram(99);
}

}  // namespace

void TellStandardError(const std::string& line) { forStandardError += line + "\n"; }

void TellStandardOutput(const std::string& line) { forStandardOutput += line + "\n"; }

bool StandardErrorIsCallerLine() {
  LineDevice* line = CallerLine();
  return line != nullptr && (SameLine(STDERR_FILENO, line->Descriptor()) ||
                             SameLine(STDERR_FILENO, line->OutputDescriptor()));
}

void ErrorExit(const std::string& text) {
  ConsoleWriteLine("\a\a");
  FatalError("Error: " + Cut(text, 128));
}

void CantOpen() { ErrorExit("Can't open: " + door.DosFileName); }

void SetExitHook(void (*hook)(int code)) { exitHook = hook; }

void AddExitCleanup(void (*cleanup)()) {
  if (std::find(exitCleanups.begin(), exitCleanups.end(), cleanup) == exitCleanups.end())
    exitCleanups.push_back(cleanup);
}

void ExitProgram(int code) {
  KillChildPrograms();
  // Taken first: a clean-up that fails into the error exit must not run again.
  std::vector<void (*)()> cleanups;
  cleanups.swap(exitCleanups);
  for (void (*cleanup)() : cleanups) cleanup();
  StopSysopTerminal();
  // A board may give the door one terminal for all three standard streams:
  // what is meant for the sysop's log must not reach the caller.
  if (!forStandardError.empty() && !StandardErrorIsCallerLine()) {
    std::fputs(forStandardError.c_str(), stderr);
    std::fflush(stderr);
  }
  if (!forStandardOutput.empty()) {
    std::fputs(forStandardOutput.c_str(), stdout);
    std::fflush(stdout);
  }
  WriteScreenDump();
  // A start from the board's files says how its call ended here; a drop-file
  // start says it in its own last word, on standard error too.
  if (door.ExitHandlerInstalled && !DropFileStarted()) DoorLog(CallEndText(code));
  if (exitHook != nullptr) exitHook(code);
  SetCallerLine(nullptr);  // puts the line's descriptors back as they were found
  std::exit(code);
}

void SetCallEndReason(const char* reason) {
  if (door.CallEndReason == nullptr) door.CallEndReason = reason;
}

std::string CallEndText(int exitCode) {
  std::string how;
  LineDevice* line = CallerLine();
  // What ended the call first: a reason set when it ended (the keyboard
  // time-out hangs up the line itself) goes before the state of the line.
  if (exitCode == 99)
    how = " by a fatal error (see $door.err)";
  else if (door.CallEndReason != nullptr)
    how = std::string(" by ") + door.CallEndReason;
  else if (HangUpSignal() != 0)
    how = std::string(" by a hang-up from the board (") + SignalName(HangUpSignal()) + ")";
  else if (line != nullptr && !line->Carrier())
    how = ": the caller's line closed";
  return "call ended" + how + ", exit code " + std::to_string(exitCode);
}

bool DropFileStarted() {
  return !door.CallFolder.empty();
}

void LogCallStart() {
  LogLine(CallRecord(" Started"));
  LogLine("      Minutes Left: " + LongToStr(MinutesLeft()));
}

void LogCallEnd(bool backToBoard) {
  LogLine("      Minutes Used: " + LongToStr(MinutesUsed()));
  LogLine(CallRecord(backToBoard ? " Returned to the board" : OffStatus()));
  LogLine(std::string(LogLineWidth, '*'));
}
