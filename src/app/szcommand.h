// The transfer adapter's reading of DSZ's command line,
// "port N sz|sb|sx [-k|-m] FILES", into the arguments for lrzsz's sz, and the
// files its names stand for.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The files a name or a list file ("@LIST") stands for.
using NameLookup = std::function<std::vector<std::string>(const std::string&)>;

// sz's arguments, "sz" first: --ymodem for sb, --xmodem for sx, -k for -k,
// then "--" and the files, so a file name is never read as an option. Empty
// for a command line DSZ would refuse, or one that names no file. -m and
// other options are dropped (lrzsz has no Moby Turbo). With escapeControls a
// ZMODEM send escapes every control character (sz -e), for a line that
// changes them on the way (a board that puts a CR before every LF).
std::vector<std::string> SzArguments(const std::vector<std::string>& dszArgs,
                                     const NameLookup& filesOfName,
                                     const NameLookup& filesOfList, bool escapeControls = false);

// The host files a name on DSZ's command line stands for (DOS-style names are
// mapped as the door maps them): the file itself, or every file in its folder
// that the wildcard of its last part matches (DOS's "*.*" matches names
// without a dot too; a name beginning with a dot is never matched), in name
// order. Only regular files count: a link, a folder, a device or a FIFO is
// never named, so nothing is ever reached through a link.
std::vector<std::string> FilesOfName(const std::string& name);
// The host files a list file names, one name a line: each in the list's own
// folder (a bare name, a wildcard, or a path whose folder is the list's), as
// FilesOfName gives them. A line naming anything outside that folder is
// passed over; a list that is not a regular file names nothing.
std::vector<std::string> FilesOfList(const std::string& list);
