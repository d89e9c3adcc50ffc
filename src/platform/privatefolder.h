// A folder private to one run of the door, made under a parent folder and
// held by a lock for as long as the door runs: one left behind by a door that
// was killed is known by its free lock, and the next run clears it.
#pragma once

#include <string>

// Makes parent/name, empty and locked (the parent is made when missing).
// Returns false with the reason in error; the folder then does not exist.
bool MakePrivateFolder(const std::string& parent, const std::string& name, std::string& error);
// The folder made by this run (empty: none).
const std::string& PrivateFolder();
// Removes this run's folder with everything in it; links inside are removed,
// never followed.
void RemovePrivateFolder();
// Removes every call folder ("node<N>-<pid>") directly under parent whose run
// has ended; returns how many. A parent that is a link, and anything else in
// it, are left alone; no link is followed.
int ClearLeftFolders(const std::string& parent);
