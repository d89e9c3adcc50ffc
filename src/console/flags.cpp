#include "console/flags.h"

#include "callerio/color.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/status.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "support/dosfile.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

constexpr size_t FlagListLimit = 255;
constexpr size_t ResultNameLimit = 50;

std::string AfterLastBackslash(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string BackslashStyle(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A transferred file that landed in the door's own directory is removed.
void DeleteIfInHomeDir(const std::string& line) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return;
  std::string name = Cut(line.substr(0, blank), ResultNameLimit);
  size_t slash = name.rfind('\\');
  if (slash == std::string::npos) return;
  // The start-up directory may be written with "/" on this host; the line
  // has had its "/" turned into "\" already.
  if (name.substr(0, slash) != BackslashStyle(door.HomeDirCheck)) return;
  DosDelete(name);
  ShowMessage("Invalid file (" + AfterLastBackslash(name) + ") deleted!", true);
}

// Paths in the line are shown as bare file names, word by word.
void ShowResultLine(const std::string& line) {
  if (line.find('\\') == std::string::npos) {
    DisplayText(line);
    return;
  }
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      DisplaySpace();
      i++;
    }
    if (i >= line.size()) break;
    size_t end = i;
    while (end < line.size() && static_cast<uint8_t>(line[end]) >= '!' && line[end] != ';' &&
           line[end] != ',')
      end++;
    DisplayText(FileNameOnly(line.substr(i, end - i)) + " ");
    i = end + 1;
  }
}

}  // namespace

void FlagFiles(int mode) {
  if (door.CallEnded) return;
  if (door.CommandLine.empty()) {
    if (!door.FlagList.empty()) DisplayLine("Flagged files: " + door.FlagList);
    if (mode == 0) {
      PromptNone("Filename(s) to flag:", "(U)nflag, ");
    } else {
      DisplayLine(" ");
      PromptNone("Filename(s) to Download:", "(Enter = Continue), ");
    }
  }
  // A prompt that ended with the call holds the carrier-lost key, not a name.
  if (door.CallEnded) {
    door.CommandLine.clear();
    return;
  }
  if (door.CommandLine.empty()) return;
  const std::string& answer = door.CommandLine;
  if ((mode == 0 && answer == "U") || (mode != 0 && answer == "/Q")) {
    door.FlagList.clear();
  } else {
    if (!door.FlagList.empty()) door.FlagList += ' ';
    door.FlagList = Cut(door.FlagList + answer, FlagListLimit);
  }
  door.CommandLine.clear();
}

void CheckResultFile() {
  DefaultColor();
  if (!DosFileExists(door.DoorResPath)) return;
  Bell();
  DosText f;
  AssignDosText(f, door.DoorResPath);
  if (OpenRead(f) != 0) return;
  for (;;) {
    std::string line = ReadRawLine(f, 256);
    if (line == "\x1A") break;
    line = BackslashStyle(line);
    if (!line.empty()) DeleteIfInHomeDir(line);
    ShowResultLine(line);
    NewLine();
    if (door.RunMode == '-' && MorePrompt()) break;
  }
  CloseText(f);
  DosDelete(door.DoorResPath);
  UpdateStatusLine(0);
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name.size() > 12 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}
