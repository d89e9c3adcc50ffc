// Display of the sysop's text files: screens, listings in the board's
// file-directory colours, and the texts shown at log-off.
#pragma once

#include <string>

enum DisplayMode { ListingMode = 0, PlainMode = 1, LineMode = 2 };

void ShowTextFile(const std::string& name, DisplayMode mode);
void DisplayFile(const std::string& name);
void DisplayFileList(const std::string& name);
void DisplayDirLine(const std::string& line);
