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
// Ends the program: restores the sysop terminal, writes the screen dump.
[[noreturn]] void ExitProgram(int code);
