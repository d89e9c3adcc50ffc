// The end of the call: CloseDoor, the caller log, the fatal-error exit with
// "$door.err" and exit code 99, and the run-time error report.
#pragma once

#include <string>

[[noreturn]] void CloseDoor();
void LogOff();
void LogLine(const std::string& text);
void ShowMessage(const std::string& text, bool display);
void InstallExitHandler();
[[noreturn]] void FatalError(const std::string& message);
[[noreturn]] void ErrorExit(const std::string& text);
[[noreturn]] void CantOpen();
// A line for the sysop on standard error, written when the door ends (after
// the sysop's terminal is given back, so it stays readable there).
void TellStandardError(const std::string& line);
// Standard error is the caller's own line (one terminal for all three streams).
bool StandardErrorIsCallerLine();
// Ends the program: restores the sysop terminal, writes the screen dump.
[[noreturn]] void ExitProgram(int code);
// Run by ExitProgram once the screens are done, before the caller line is
// put back: the last word of a start that set something up for the call.
void SetExitHook(void (*hook)(int code));
