// File and program utilities that report a small result code instead of
// stopping the door.
#pragma once

#include <cstdint>
#include <string>

#include "platform/lineprogram.h"

bool EntryExists(const std::string& name);
int FileCopy(const std::string& source, const std::string& destination);  // 0..4
int FileDelete(const std::string& name);                                  // -1, 0, 1
// Gives the file from the name to, which must not exist yet: 0 done, 1 the
// name is taken, -1 another failure.
int FileRenameNew(const std::string& from, const std::string& to);
int RunProgram(const std::string& programPath, const std::string& commandTail);
int RunCommand(const std::string& commandLine);
// A command line for a program that talks to the caller: inFd and outFd become
// its standard input and output (-1: the null device).
int RunCommandOnLine(const std::string& commandLine, int inFd, int outFd);
// The same on the caller's line device, relayed where the line needs it, and
// ended when the caller hangs up.
LineProgramRun RunCommandOnCallerLine(const std::string& commandLine, LineDevice& line);
