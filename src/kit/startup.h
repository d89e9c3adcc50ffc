// Door start-up: the command line, and OpenDoor, which brings the call up
// from the board's hand-over files.
#pragma once

#include <string>
#include <vector>

// Takes the command line (parameters 1..n, without the program name).
void InitDoorConfig(const std::vector<std::string>& args);
bool OpenDoor(const std::string& doorDir, const std::string& boardDir, const std::string& hostType);
void ReadComMode();
// A directory and a name joined with the directory's own separator ("/" for a
// POSIX-style path, else "\"), never cut: the hand-over files and their copies.
std::string DirPlusName(const std::string& dir, const std::string& name);
// A working file of the door (sales.dat, response.req): named bare, in the
// current directory, or in the call's private folder after a drop-file start,
// so that nodes sharing a door folder never share one.
std::string WorkingFile(const std::string& name);
