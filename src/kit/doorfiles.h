// The door's exchange-file names, command-line macros, external commands, the
// printer and the debug log.
#pragma once

#include <string>

void BuildDoorFileNames();
// The $-tokens of a command line; the caller's names are made safe for the
// command interpreter.
void ExpandMacros(std::string& command);
// The same tokens in a screen file; names are shown as they are.
void ExpandScreenMacros(std::string& text);
// Runs a command for the caller (a transfer program gets the caller's line);
// the program's exit code, or -1 when nothing ran (a refused command line, an
// interpreter that cannot start).
int RunExternal(std::string command);
// The longest command tail the host passes to a program whole.
constexpr size_t MaxCommandTail = 128 * 1024 - 1;
// Refuses (empties) a tail longer than MaxCommandTail, with a warning.
void CheckCommandLength(std::string& tail);
void PrinterWrite(const std::string& text);
void OpenDebugLog();
void CloseDebugLog();
void DebugLogWrite(const std::string& text);
void NotFoundNotice(const std::string& name);
