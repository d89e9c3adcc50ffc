// A call started from a drop file: "korva --dropfile PATH [--connect HOST:PORT]".
// The drop file and the sysop's settings are read, the caller's line is
// chosen, and the board files the door reads (PCBOARD.SYS, a one-record USERS
// file, PCBOARD.DAT and a conference file for the requests) are written for
// this call in a private folder under "korvatmp" in the door folder, removed
// at every way out. The door's normal start then runs on them; the board's
// own files are never written.
#pragma once

#include <string>
#include <vector>

#include "kit/dropfile.h"
#include "kit/dropsettings.h"

// The folder under the door folder that holds the calls' private folders.
constexpr const char* CallFoldersParent = "korvatmp";

bool IsDropFileStart(const std::vector<std::string>& args);
// Sets the call up from the drop file and returns the command line for the
// door kit's normal start. Any problem is one line on standard error and
// exit code 1, before anything is shown to the caller and with nothing
// written.
std::vector<std::string> StartFromDropFile(const std::vector<std::string>& args);
// After korva.cfg is read: the board files are the call's own, and requests
// go to the message base of the settings.
void UseDropFileBoard();
// After the call is open: the caller's name as the drop file gave it, for
// what is shown (the board files hold it cut to their fields).
void UseDropFileName();

// One line for the sysop: in korva.log, and on standard error (boards log
// it) unless standard error is the caller's own line.
void SysopNotice(const std::string& text);

// The board files for a call, written into folder: PCBOARD.SYS, USERS,
// PCBOARD.DAT and CNAMES. False with the reason in error.
bool WriteDropBoardFiles(const DropCall& call, const DropSettings& settings,
                         const std::string& folder, std::string& error);
// A name cut to what a board file's field holds (leading blanks dropped).
std::string NameForField(const std::string& name, size_t width);
// The connect speed written for a baud rate: five characters at most.
std::string ConnectSpeedText(long baud);
// Makes an empty message base (its header block and an empty index) when
// neither the message file nor its index exists; false with the reason.
bool MakeMessageBaseIfMissing(const std::string& messageFile, std::string& error);
