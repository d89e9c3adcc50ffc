// korva.log: the sysop's record of what the door did, one line per event
// (date, time, node, caller, text). Each line is one write to a file opened
// for appending, so nodes sharing the file never tear each other's lines;
// past a size the file is rotated to NAME.1.
#pragma once

#include <string>

constexpr const char* DoorLogDefaultName = "korva.log";
constexpr long DoorLogDefaultLimit = 1024 * 1024;

// Where the lines go (a relative name is in the current folder, the door
// folder) and the size past which the file is rotated; empty turns it off,
// as it is until a start of the door sets it.
void SetDoorLog(const std::string& path, long limitBytes = DoorLogDefaultLimit);
const std::string& DoorLogPath();
// Who the lines name while the door's own record of the caller is not read
// yet (a drop-file start knows them first).
void SetDoorLogCaller(const std::string& node, const std::string& caller);
// Writes one event. Control characters in text become blanks; a log that
// cannot be written is passed over, it never stops the door.
void DoorLog(const std::string& text);
