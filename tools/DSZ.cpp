// DSZ: the transfer program the door's download runs, on Debian's lrzsz.
// Takes DSZ's command lines, "DSZ port N sz|sb|sx [-k|-m] FILES": the port
// is ignored (the caller's line is standard input and output), DOS-style
// names are mapped to host paths as the door maps them, "*.*" (or any
// other wildcard in the last part of a name) is expanded there, and "@LIST"
// stands for the names in the file LIST, one a line. sz sends
// ZMODEM, sb YMODEM batch, sx XMODEM; -k asks for 1K blocks. lrzsz has no
// Moby Turbo (its -m means something else), so -m sends plain ZMODEM. The
// exit status is lrzsz's; its progress text goes to the null device, never
// to the caller's line. With KORVA_SZ_ESCAPE=on (set by the door from its
// settings) ZMODEM escapes every control character (sz -e).
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/szcommand.h"
#include "platform/paths.h"

namespace {

constexpr int UsageError = 2;

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The files a name stands for: itself, or every file its wildcard matches
// (DOS's "*.*" matches names without a dot too), in name order.
std::vector<std::string> ExpandName(const std::string& name) {
  size_t cut = name.find_last_of("\\/:");
  std::string pattern = cut == std::string::npos ? name : name.substr(cut + 1);
  if (pattern.find_first_of("*?") == std::string::npos) return {HostPath(name)};
  std::string dir = HostPath(cut == std::string::npos ? "." : name.substr(0, cut + 1));
  if (pattern == "*.*") pattern = "*";
  std::vector<std::string> files;
  if (DIR* folder = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(folder)) {
      std::string path = dir + (dir.ends_with("/") ? "" : "/") + entry->d_name;
      if (entry->d_name[0] != '.' && fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) == 0 &&
          IsRegularFile(path))
        files.push_back(path);
    }
    closedir(folder);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The names a list file holds, one a line ("@list" on DSZ's command line).
std::vector<std::string> ListedNames(const std::string& list) {
  std::vector<std::string> names;
  std::ifstream in(HostPath(list));
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const char* escape = getenv("KORVA_SZ_ESCAPE");
  std::vector<std::string> lrzsz =
      SzArguments(std::vector<std::string>(argv + 1, argv + argc), ExpandName, ListedNames,
                  escape != nullptr && strcasecmp(escape, "on") == 0);
  if (lrzsz.empty()) return UsageError;

  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  std::vector<char*> argvOut;
  for (std::string& arg : lrzsz) argvOut.push_back(arg.data());
  argvOut.push_back(nullptr);
  execvp("sz", argvOut.data());
  return 127;
}
