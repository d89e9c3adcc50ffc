// The end of the call: CloseDoor, the caller log, the fatal-error exit with
// "$door.err" and exit code 99, and the run-time error report.
#pragma once

#include <string>

[[noreturn]] void CloseDoor();
void LogOff();
void LogLine(const std::string& text);
void ShowMessage(const std::string& text, bool display);
// The caller log's part of ShowMessage for a text of any length: indented
// records, as many as the text takes, cut at blanks where they can be.
void LogMessage(const std::string& text);
// A notable event for the sysop alone: the console and the caller log, whole.
void ReportToSysop(const std::string& text);
void InstallExitHandler();
[[noreturn]] void FatalError(const std::string& message);
[[noreturn]] void ErrorExit(const std::string& text);
[[noreturn]] void CantOpen();
// A line for the sysop on standard error, written when the door ends (after
// the sysop's terminal is given back, so it stays readable there).
void TellStandardError(const std::string& line);
// A line for standard output, written when the door ends (the summary of
// "/NDX"), after the sysop's terminal is given back.
void TellStandardOutput(const std::string& line);
// Standard error is the caller's own line (one terminal for all three streams).
bool StandardErrorIsCallerLine();
// Ends the program: kills what is left of the programs the door started,
// runs the clean-ups, restores the sysop terminal, writes the screen dump.
[[noreturn]] void ExitProgram(int code);
// Run by ExitProgram once the screens are done, before the caller line is
// put back: the last word of a start that set something up for the call.
void SetExitHook(void (*hook)(int code));
// Adds a clean-up that every end of the door runs once, first of all.
void AddExitCleanup(void (*cleanup)());

// Why the call is ending, for the sysop's line about its end ("the keyboard
// time-out"); a hang-up, a closed line and a fatal error are told apart
// without it.
void SetCallEndReason(const char* reason);
// The sysop's line about the end of the call: "call ended ..., exit code N".
std::string CallEndText(int exitCode);
// The caller log of a start from a drop file, where no board writes one
// around the door: a record when the call starts, and the minutes used and
// a closing record ("Returned to the board", or "Off ..." as the closing
// sequence writes it) when it ends otherwise than through that sequence.
bool DropFileStarted();
void LogCallStart();
void LogCallEnd(bool backToBoard);
