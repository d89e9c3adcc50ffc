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
void RunExternal(std::string command);
void CheckCommandLength(std::string& tail);
void PrinterWrite(const std::string& text);
void OpenDebugLog();
void CloseDebugLog();
void DebugLogWrite(const std::string& text);
void NotFoundNotice(const std::string& name);
