#include "app/request.h"

#include "app/config.h"
#include "app/forms.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "kit/door_state.h"
#include "msgbase/msgbase.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

const char* const RequestFile = "response.req";
// Lines of the configuration file before the first volume pair.
constexpr int LinesBeforePairs = 15;
// The line of the board's configuration that names its conference file.
constexpr int ConferenceFileLine = 31;
// The line of korva.cfg that names the door's folder, where the copies are.
constexpr int DoorFolderLine = 4;

void WriteRequestFile(const std::string& request) {
  DosText f;
  AssignDosText(f, RequestFile);
  IoCheck(OpenWrite(f));
  WriteTextLine(f, "");
  WriteTextLine(f, "The Following Volumes Have Been Requested for the Korva Door:");
  WriteTextLine(f, "");
  // The whole answer, even where the line grows past 255 characters.
  WriteTextLine(f, "         - " + request);
  WriteTextLine(f, "");
  CloseText(f);
}

std::string BoardConferenceFile() {
  FileTask task("copy of PCBOARD.DAT", InDoorFolder("sales.dat"), ConfigLine(DoorFolderLine));
  DosText dat;
  AssignDosText(dat, "sales.dat");
  IoCheck(OpenRead(dat));
  for (int i = 1; i < ConferenceFileLine; i++) SkipTextLine(dat);
  std::string name = ReadTextLine(dat, 255);
  CloseText(dat);
  return name;
}

void PostRequest(const std::string& request) {
  WriteRequestFile(request);
  PostMessage(BoardConferenceFile(), static_cast<uint16_t>(door.Config.RequestConference),
              RequestFile, "Volume Request", door.FullName, "SYSOP", " ", ' ', '*');
  FileDelete(RequestFile);
}

}  // namespace

bool ViewVolume(const std::string& answer) {
  DosText config;
  AssignDosText(config, door.KitConfigFile);
  {
    FileTask task("door configuration", door.KitConfigFile);
    IoCheck(OpenRead(config));
  }
  std::string volumeText = answer.substr(2);
  for (int i = 0; i < LinesBeforePairs; i++) SkipTextLine(config);
  door.CommandLine.clear();
  // Only the low eight bits of the number count: 259 names volume 3.
  int volume = DigitsValue(volumeText) & 0xFF;
  std::string screenFile, listFile;
  bool held = volume > 0;
  for (int v = 1; held && v <= volume; v++) {
    held = !TextEof(config);
    screenFile = ReadTextLine(config, 255);
    held = held && !TextEof(config);
    listFile = ReadTextLine(config, 255);
  }
  CloseText(config);
  if (!held || listFile.empty()) {
    NewLine();
    SetColor(12);
    DisplayLine("There is no such volume.");
    return false;
  }
  FilesMenu(screenFile, listFile, ConfigLine(LinesBeforePairs + 2 * volume));
  return true;
}

void VolumeRequest() {
  bool drawScreen = true;
  for (;;) {
    if (drawScreen) {
      ClearScreen();
      DisplayFile(door.Config.RequestScreen);
    }
    drawScreen = true;
    PromptCommand("Enter Volume(s) [ /V# = View a Volume, Blank = Quit ]:", " ");
    if (door.CallEnded || door.CommandLine.empty()) return;
    std::string answer = door.CommandLine;
    if (answer.size() >= 2 && answer[0] == '/' && UpperCased(answer.substr(1, 1)) == "V") {
      // After "no such volume" the prompt comes back below the line that says so.
      drawScreen = ViewVolume(answer);
      if (door.CallEnded) return;
      continue;
    }
    PostRequest(answer);
    door.CommandLine.clear();
  }
}
