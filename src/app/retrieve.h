// Retrieval from tape: the caller's flagged files are looked up in the volume
// index, restored by the sysop's tape program into the call's private restore
// area, and handed to the download when at least one came back. The tape
// program is watched while it runs: a hang-up, the end of the caller's time
// or a restore longer than KORVA_RESTORE_LIMIT seconds stops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/volindex.h"

void RetrieveFiles();
// Whether a line of the tape program's output tells of an error: it holds
// "ERROR" in any case once the words the door gave the program (the file's
// name, its volume directory, the folder restored into) are taken out
// wherever they stand on their own.
bool IsRestoreErrorLine(const std::string& line, const std::vector<std::string>& given);
// The tape program's output, read back from KORVASTR.XXX: every error line
// among its first 17 lines is shown with a notice to tell the sysop about
// name, and goes to the caller log; true when there was one.
bool ShowRestoreErrors(const std::string& name, const std::vector<std::string>& given);
// Shows the output's lines 17 to 25, those that exist.
void ShowRestoreSummary();
// The tape program's command line for one name restored into folder (ending
// in its separator), its output redirected into KORVASTR.XXX in the call's
// own folder (the current folder when the board's files started the door). For a POSIX shell the
// paths in it are host paths, quoted.
std::string RestoreCommand(const IndexRecord& record, const std::string& name,
                           const std::string& folder);
// The time a restore has taken as the caller sees it: minutes and seconds,
// right-aligned in six columns ("  0:42").
std::string ElapsedText(int32_t seconds);
