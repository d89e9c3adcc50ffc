// korva_tape: a sample tape program for the demo board and the tests. It
// "restores" from a folder tree that stands for the tape volumes: volume NNN
// is the folder NNN under the tree given by /TAPES=, holding the volume's
// files under their directories. Its screen output is shaped like a real tape
// program's, and a file that is not on its volume gives an ERROR line.
//
//   korva_tape /TAPES=TREE RESTORE SOURCE DEST /O /V=NNN /B="LIST"
//
// SOURCE is the file's path on the volume, DEST the folder to restore into
// (both DOS-style or host paths); /B= names a file that lists what was restored.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

struct Request {
  std::string tree, source, dest, volume, list;
  bool restore = false;
};

std::string AfterEquals(const std::string& arg) { return arg.substr(arg.find('=') + 1); }

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

Request ReadArguments(int argc, char** argv) {
  Request r;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (strncasecmp(arg.c_str(), "/TAPES=", 7) == 0) r.tree = AfterEquals(arg);
    else if (strncasecmp(arg.c_str(), "/V=", 3) == 0) r.volume = AfterEquals(arg);
    else if (strncasecmp(arg.c_str(), "/B=", 3) == 0) r.list = Unquoted(AfterEquals(arg));
    else if (strcasecmp(arg.c_str(), "RESTORE") == 0) r.restore = true;
    else if (arg.size() != 2 || arg[0] != '/') plain.push_back(arg);
  }
  if (plain.size() > 0) r.source = plain[0];
  if (plain.size() > 1) r.dest = plain[1];
  return r;
}

// The source's path inside the volume: no drive, no leading separator, "/" between parts.
std::string OnVolume(std::string source) {
  if (source.size() >= 2 && source[1] == ':') source = source.substr(2);
  for (char& c : source)
    if (c == '\\') c = '/';
  while (!source.empty() && source[0] == '/') source.erase(0, 1);
  return source;
}

std::string FileNameOf(const std::string& onVolume) {
  size_t slash = onVolume.rfind('/');
  return slash == std::string::npos ? onVolume : onVolume.substr(slash + 1);
}

void Line(const std::string& text = "") { std::printf("%s\r\n", text.c_str()); }

void Step(const std::string& what, const std::string& result) {
  std::string dots = what + " ";
  while (dots.size() < 40) dots += '.';
  Line(dots + " " + result);
}

}  // namespace

int main(int argc, char** argv) {
  Request r = ReadArguments(argc, argv);
  std::string name = FileNameOf(OnVolume(r.source));
  Line("Korva sample tape program 1.0 - restores from a folder of volumes");
  Line("Drive: sample tape tree " + r.tree);
  Line();
  if (!r.restore || r.tree.empty() || r.source.empty() || r.dest.empty() || r.volume.empty()) {
    Line("ERROR: usage: korva_tape /TAPES=TREE RESTORE SOURCE DEST /O /V=NNN /B=\"LIST\"");
    return 2;
  }
  std::string volumeDir = HostPath(r.tree + "/" + r.volume);
  std::error_code ec;
  if (!fs::is_directory(volumeDir, ec)) {
    Line("ERROR: volume " + r.volume + " is not mounted");
    return 3;
  }
  Line("Volume:        " + r.volume + "  (label VOL" + r.volume + ")");
  Line("Operation:     RESTORE, overwrite existing files");
  Line("Source:        " + r.source);
  Line("Destination:   " + r.dest);
  Line("Batch list:    " + r.list);
  Line("Block size:    32768");
  Line("Compression:   off");
  Line();
  Step("Rewinding tape", "done");
  Step("Reading volume catalogue", "done");
  Step("Searching for " + name, "");
  std::string from = HostPath(volumeDir + "/" + OnVolume(r.source));
  if (!fs::is_regular_file(from, ec)) {
    Line("ERROR: " + name + " is not on volume " + r.volume);
    Step("Rewinding tape", "done");
    return 1;
  }
  Step("Positioning to " + name, "found");
  Line();
  Line("Restoring files:");
  std::string to = HostPath(r.dest + name);
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    Line("ERROR: cannot write " + r.dest + name + ": " + ec.message());
    return 1;
  }
  uintmax_t size = fs::file_size(to, ec);
  Line("  " + name + "  " + std::to_string(size) + " bytes  OK");
  Line();
  Line("Files restored:   1");
  Line("Bytes restored:   " + std::to_string(size));
  Line("Failed:           0");
  Line();
  Line("Restore complete.");
  Step("Rewinding tape", "done");
  Line("Tape ejected.");
  if (!r.list.empty()) std::ofstream(HostPath(r.list)) << r.dest << name << "\r\n";
  Line();
  Line("Korva sample tape program: end of run.");
  return 0;
}
