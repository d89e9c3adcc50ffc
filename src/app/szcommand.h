// The transfer adapter's reading of DSZ's command line,
// "port N sz|sb|sx [-k|-m] FILES", into the arguments for lrzsz's sz.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What a name on the command line stands for: the files of a name or
// wildcard, or the names listed in a file ("@LIST").
using NameLookup = std::function<std::vector<std::string>(const std::string&)>;

// sz's arguments, "sz" first: --ymodem for sb, --xmodem for sx, -k for -k,
// then "--" and the files, so a file name is never read as an option. Empty
// for a command line DSZ would refuse, or one that names no file. -m and
// other options are dropped (lrzsz has no Moby Turbo). With escapeControls a
// ZMODEM send escapes every control character (sz -e), for a line that
// changes them on the way (a board that puts a CR before every LF).
std::vector<std::string> SzArguments(const std::vector<std::string>& dszArgs,
                                     const NameLookup& expandName,
                                     const NameLookup& listedNames, bool escapeControls = false);
