// Text a test reads back (a log, a screen file, the door's output) cut into
// its lines.
#pragma once

#include <string>
#include <vector>

// The lines of text, each without its line end ("\n" or "\r\n").
std::vector<std::string> LinesOf(const std::string& text);
