// Retrieval from tape: the caller's flagged files are looked up in the volume
// index, restored by the sysop's tape program into the restore folder, and
// handed to the download when at least one came back.
#pragma once

#include <string>
#include <vector>

#include "app/volindex.h"

void RetrieveFiles();
// The tape program's output, read back from KORVASTR.XXX: every line with
// "ERROR" (in any case) among its first 17 lines is shown with a notice to
// tell the sysop about name; true when there was one.
bool ShowRestoreErrors(const std::string& name);
// Shows the output's lines 17 to 25, those that exist.
void ShowRestoreSummary();
// The names of a flag list: every blank ends a name (two blanks in a row give
// an empty one); each name is cut to 12 characters.
std::vector<std::string> FlagListNames(const std::string& list);
// The tape program's command line for one name, its output redirected into
// KORVASTR.XXX in the current folder.
std::string RestoreCommand(const IndexRecord& record, const std::string& name);
