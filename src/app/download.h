// Download: the caller picks one of eight protocols, the door sends the
// restored files with the DSZ transfer program and then deletes them from the
// restore folder.
#pragma once

#include <string>
#include <vector>

// Sends the files restored in this visit (names in the restore folder).
void SendFiles(const std::vector<std::string>& restored);
// For each name: mode 1 sends it with " sx ", mode 2 with " sx -k ", mode 3
// deletes it from the restore folder.
void SendEach(int mode, const std::vector<std::string>& names, char portDigit);
