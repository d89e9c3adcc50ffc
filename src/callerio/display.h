// Display of the sysop's text files: screens, listings in the board's
// file-directory colours, and the texts shown at log-off.
#pragma once

#include <string>

enum DisplayMode { ListingMode = 0, PlainMode = 1, LineMode = 2 };

void ShowTextFile(const std::string& name, DisplayMode mode);
void DisplayFile(const std::string& name);
void DisplayFileList(const std::string& name);
void DisplayDirLine(const std::string& line);
// DisplayDirLine for many lines in a row (a search shows hundreds of
// thousands): ordinary lines are gathered and go out together, exactly as
// DisplayDirLine would show them one by one, when FlushDirLines is called or
// enough have gathered. Call FlushDirLines before any other output.
void QueueDirLine(const std::string& line);
void FlushDirLines();
