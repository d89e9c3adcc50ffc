#include "app/download.h"

#include <sys/stat.h>

#include <cstdint>

#include "app/config.h"
#include "app/forms.h"
#include "app/restorearea.h"
#include "callerio/color.h"
#include "callerio/output.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/doorlog.h"
#include "kit/startup.h"
#include "platform/paths.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

struct Protocol {
  const char* name;
  const char* command;  // after the port digit
};

const Protocol ProtocolTable[] = {
    {"ZModem", " sz "},     {"Moby Turbo", " sz -m "}, {"YModem", " sb "},
    {"YModem-G", " sb "},   {"YModem-1K", " sb -k "},  {"XModem", " sx "},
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

uint64_t BytesOf(const std::vector<std::string>& names) {
  uint64_t bytes = 0;
  for (const std::string& name : names) {
    struct stat info;
    if (!name.empty() && stat(HostPath(RestoreArea() + name).c_str(), &info) == 0)
      bytes += static_cast<uint64_t>(info.st_size);
  }
  return bytes;
}

// The sysop's line for a transfer in korva.log, and the caller log's line
// for the download.
void LogTransfer(const char* protocol, const std::vector<std::string>& names,
                 const std::string& result, uint64_t bytes, int32_t ms) {
  std::string files;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!files.empty()) files += ' ';
    files += name;
  }
  std::string speed =
      ms > 0 ? std::to_string(bytes * 1000 / static_cast<uint64_t>(ms)) : std::to_string(bytes);
  DoorLog(std::string(protocol) + " transfer of " + files + ": " + result + ", " +
          std::to_string(bytes) + " bytes, " + speed + " bytes per second.");
  LogMessage("Download " + files + " (" + protocol + "): " + result);
}

}  // namespace

int SendEach(int mode, const std::vector<std::string>& names, char portDigit) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (mode == 3) {
      FileDelete(RestoreArea() + name);
      continue;
    }
    if (door.CallEnded) break;
    DisplayLine("Perpare to download " + name + ".");
    // The file is named in the restore area, where it was restored.
    const char* command = mode == 1 ? " sx " : " sx -k ";
    int exitCode = RunExternal(DszCommand(portDigit, command, CommandPath(RestoreArea() + name)));
    // The caller gave up on this one: the next would fail alike.
    if (exitCode != 0) return exitCode;
  }
  return 0;
}

void SendFiles(const std::vector<std::string>& restored) {
  char portDigit = NoPortDigit;
  bool again = false;
  for (;;) {
    ClearScreen();
    door.CurBackground = 0;
    SetColor(15);
    DrawProtocolMenu();
    if (again) {
      // The files are still there: the caller may try again, or give up.
      PutText(3, 15, 12, 0, "The transfer was not completed.", false);
      PutText(3, 16, 15, 0, "Choose a protocol to try again, or press (Enter) to give up.", false);
    }
    portDigit = ReadPortDigit();
    char key = ' ';
    PromptKey(3, 21, 15, 0, "Select Your Protocol: ", key, again ? "123456789\r" : "123456789");
    if (door.CallEnded || key < '1' || key > '8') break;
    if (portDigit == NoPortDigit) {
      DisplayLine("No transfer port is set up for this node: nothing was sent.");
      break;
    }
    int failure;
    uint64_t bytes = BytesOf(restored);
    int32_t started = MsOfDay();
    if (key <= '5') {
      // The batch protocols send what is in this call's own restore area.
      const char* command = ProtocolTable[key - '1'].command;
      failure = RunExternal(DszCommand(portDigit, command, CommandPath(RestoreArea() + "*.*")));
    } else {
      failure = SendEach(key == '8' ? 2 : 1, restored, portDigit);
    }
    std::string status =
        failure == -1 ? "it could not be run" : "exit status " + std::to_string(failure);
    LogTransfer(ProtocolTable[key - '1'].name, restored,
                failure == 0 ? "completed" : "not completed, " + status, bytes, MsSince(started));
    if (failure == 0 || door.CallEnded) break;
    std::string report =
        std::string(ProtocolTable[key - '1'].name) + " transfer not completed: " + status + ".";
    ReportToSysop(report);
    again = true;
  }
  SendEach(3, restored, portDigit);
}
