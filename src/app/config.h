// The door's configuration file "korva.cfg" and the hand-over copies of the
// board's files.
#pragma once

#include <string>

void ReadDoorConfig();
// Where a setting came from, for error reports: "korva.cfg line 10".
std::string ConfigLine(int line);
// A working file in the door's folder (the current one) by its full name.
std::string InDoorFolder(const std::string& name);
void HandOverHostFiles();
