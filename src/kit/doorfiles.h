// The door's exchange-file names, command-line macros, external commands, the
// printer and the debug log.
#pragma once

#include <string>

void BuildDoorFileNames();
void ExpandMacros(std::string& command);
void RunExternal(std::string command);
void CheckCommandLength(std::string& tail);
void PrinterWrite(const std::string& text);
void OpenDebugLog();
void CloseDebugLog();
void DebugLogWrite(const std::string& text);
void NotFoundNotice(const std::string& name);
