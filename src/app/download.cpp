#include "app/download.h"

#include "app/config.h"
#include "app/forms.h"
#include "callerio/color.h"
#include "callerio/output.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/startup.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/textfile.h"

namespace {

struct Protocol {
  const char* name;
  const char* command;  // after the port digit
};

const Protocol ProtocolTable[] = {
    {"ZModem", " sz "},    {"Moby Turbo", " sz -m "}, {"YModem", " sb "},
    {"YModem-G", " sb "},  {"YModem-1K", " sb -k "},  {"XModem", " sx "},
    {"XModem/CRC", " sx "}, {"XModem-1K", " sx -k "},
};

constexpr int PortLine = 52;
// The line of korva.cfg that names the door's folder, where the copies are.
constexpr int DoorFolderLine = 4;
constexpr char NoPortDigit = 0;

// The fourth character of the board's port line (COM1 gives 1); none when
// the line is shorter or that character is not a digit.
char ReadPortDigit() {
  FileTask task("copy of PCBOARD.DAT", InDoorFolder(WorkingFile("sales.dat")),
                ConfigLine(DoorFolderLine));
  DosText dat;
  AssignDosText(dat, WorkingFile("sales.dat"));
  IoCheck(OpenRead(dat));
  std::string line;
  for (int n = 1; n <= PortLine; n++) line = ReadTextLine(dat);
  CloseText(dat);
  if (line.size() < 4 || line[3] < '0' || line[3] > '9') return NoPortDigit;
  return line[3];
}

void DrawProtocolMenu() {
  for (int k = 1; k <= 8; k++) {
    GotoXY(3, k + 4);
    ClearEol();
    PutText(3, k + 4, 14, 0, std::to_string(k) + ") " + ProtocolTable[k - 1].name, false);
  }
}

std::string DszCommand(char portDigit, const char* command, const std::string& files) {
  return std::string("DSZ port ") + portDigit + command + files;
}

// The batch protocols send the files restored in this visit, named in a list
// file (DSZ's "@list"), rather than everything in the restore folder: that
// folder may hold files restored for other callers.
const char* const BatchListName = "KORVADSZ.LST";

std::string WriteBatchList(const std::vector<std::string>& names) {
  FileTask task("download list", InDoorFolder(BatchListName));
  DosText list;
  AssignDosText(list, BatchListName);
  IoCheck(OpenWrite(list));
  for (const std::string& name : names)
    if (!name.empty()) WriteTextLine(list, door.Config.RestoreDir + name);
  CloseText(list);
  return std::string("@") + BatchListName;
}

}  // namespace

void SendEach(int mode, const std::vector<std::string>& names, char portDigit) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (mode == 3) {
      FileDelete(door.Config.RestoreDir + name);
      continue;
    }
    if (door.CallEnded) continue;
    DisplayLine("Perpare to download " + name + ".");
    // The file is named in the restore folder, where it was restored.
    RunExternal(DszCommand(portDigit, mode == 1 ? " sx " : " sx -k ", door.Config.RestoreDir + name));
  }
}

void SendFiles(const std::vector<std::string>& restored) {
  ClearScreen();
  door.CurBackground = 0;
  SetColor(15);
  DrawProtocolMenu();
  char portDigit = ReadPortDigit();
  char key = ' ';
  PromptKey(3, 21, 15, 0, "Select Your Protocol: ", key, "123456789");
  if (!door.CallEnded && key != '9') {
    if (portDigit == NoPortDigit) {
      DisplayLine("No transfer port is set up for this node: nothing was sent.");
    } else if (key >= '1' && key <= '5') {
      RunExternal(DszCommand(portDigit, ProtocolTable[key - '1'].command, WriteBatchList(restored)));
      FileDelete(BatchListName);
    } else if (key == '6' || key == '7') {
      SendEach(1, restored, portDigit);
    } else if (key == '8') {
      SendEach(2, restored, portDigit);
    }
  }
  SendEach(3, restored, portDigit);
}
