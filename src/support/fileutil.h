// File and program utilities that report a small result code instead of
// stopping the door.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/lineprogram.h"

bool EntryExists(const std::string& name);
int FileCopy(const std::string& source, const std::string& destination);  // 0..4
int FileDelete(const std::string& name);                                  // -1, 0, 1
// Gives the file from the name to, which must not exist yet: 0 done, 1 the
// name is taken, -1 another failure.
int FileRenameNew(const std::string& from, const std::string& to);
int RunProgram(const std::string& programPath, const std::string& commandTail);
int RunCommand(const std::string& commandLine);
// The same on the caller's line device, relayed where the line needs it, and
// ended when the caller hangs up.
LineProgramRun RunCommandOnCallerLine(const std::string& commandLine, LineDevice& line);

// The command interpreter: COMSPEC, or /bin/sh when it is unset.
std::string CommandInterpreter();
// A path as the door puts it into a command line. For a POSIX shell a
// DOS-style path (one with a backslash or a drive letter) becomes its host
// path, as the file operations map it, and a path the shell would read as
// more than one plain word is quoted; for any other interpreter the text
// stays as it is.
std::string CommandPath(const std::string& path);
// Starts a command line through the interpreter in a process group of its
// own, with the null device as its standard input, output and error, and
// does not wait for it. Results as RunCommand; on 0, child is the command.
int StartCommand(const std::string& commandLine, pid_t& child);

// Makes a folder whose parent exists; true when it is there now.
bool MakeFolder(const std::string& name);
// Removes a file, or a folder with everything in it. No link is followed: a
// link is removed itself, never what it points at.
void RemoveTree(const std::string& name);
// The names of a folder's entries ("." and ".." left out); none when it
// cannot be read.
std::vector<std::string> FolderEntries(const std::string& name);
// "N bytes free in FOLDER": the space left to the door on the disk of the
// folder a file named path is in, for a message about a write that failed.
std::string FreeSpaceText(const std::string& path);
// The name is a regular file itself: not a link, a folder, a device or a FIFO.
bool IsRegularFileEntry(const std::string& name);
