// Download: the caller picks one of eight protocols, the door sends the
// restored files from the call's restore area with the DSZ transfer program
// and then deletes them. A transfer that does not end well is told, and the
// caller may try again with the files still there.
#pragma once

#include <string>
#include <vector>

// Sends the files restored in this visit (names in the restore area).
void SendFiles(const std::vector<std::string>& restored);
// For each name: mode 1 sends it with " sx ", mode 2 with " sx -k ", mode 3
// deletes it from the restore area. Sending stops at a transfer that does not
// end well: its exit code (-1: it did not run); 0 otherwise.
int SendEach(int mode, const std::vector<std::string>& names, char portDigit);
