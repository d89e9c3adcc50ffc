#include "app/request.h"

#include <cctype>
#include <cstdio>

#include "app/config.h"
#include "app/forms.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/startup.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "support/dosfile.h"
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
  AssignDosText(f, WorkingFile(RequestFile));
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
  FileTask task("copy of PCBOARD.DAT", InDoorFolder(WorkingFile("sales.dat")),
                ConfigLine(DoorFolderLine));
  DosText dat;
  AssignDosText(dat, WorkingFile("sales.dat"));
  IoCheck(OpenRead(dat));
  for (int i = 1; i < ConferenceFileLine; i++) SkipTextLine(dat);
  std::string name = ReadTextLine(dat, PathLineLimit);
  CloseText(dat);
  return name;
}

// While the post waits for another process's hold on the base: the caller
// is told once, and the sysop's keys are served.
void WhileWaitingForTheBase(bool first) {
  if (first) {
    NewLine();
    DisplayLine("Waiting for the message base...");
  }
  PollLocalKeyboard();
}

// Gives the request file a name of its own beside the door, which no later
// request writes over: response-YYYYMMDD-HHMMSS-nN.req (the time it was kept
// and the node), with -2, -3, ... added while a name is taken. Returns the
// name the request is in now.
std::string KeepRequestFile() {
  ClockTime now = ClockNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  std::string node;
  for (char c : door.Board.NodeNumber)
    if (std::isdigit(static_cast<unsigned char>(c))) node += c;
  std::string stem = std::string("response-") + stamp + (node.empty() ? "" : "-n" + node);
  for (int n = 1; n <= 99; n++) {
    std::string name = stem + (n > 1 ? "-" + std::to_string(n) : "") + ".req";
    int renamed = FileRenameNew(WorkingFile(RequestFile), name);
    if (renamed == 0) return name;
    if (renamed < 0) break;
  }
  return WorkingFile(RequestFile);
}

// A request the base did not take stays beside the door for the sysop; the
// caller is told, the sysop's console and the caller log say where it went
// and why, and the call goes on.
void KeepRequest(const PostResult& result) {
  std::string kept = KeepRequestFile();
  NewLine();
  DisplayWhite("Your request could not be posted; it was kept for the sysop.");
  NewLine();
  std::string line =
      "Request not posted to " + result.messageFile + ": " + result.cause + "; kept in " + kept;
  ReportToSysop(line);
}

// Posts the caller's request; false when it was kept instead.
bool PostRequest(const std::string& request) {
  WriteRequestFile(request);
  std::string conferenceFile = BoardConferenceFile();
  SetBaseWaitHook(WhileWaitingForTheBase);
  PostResult result =
      PostMessage(conferenceFile, static_cast<uint16_t>(door.Config.RequestConference),
                  WorkingFile(RequestFile), "Volume Request", door.FullName, "SYSOP", " ", ' ', '*');
  SetBaseWaitHook(nullptr);
  if (!result.posted) {
    KeepRequest(result);
    return false;
  }
  FileDelete(WorkingFile(RequestFile));
  return true;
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
    screenFile = ReadTextLine(config, PathLineLimit);
    held = held && !TextEof(config);
    listFile = ReadTextLine(config, PathLineLimit);
  }
  CloseText(config);
  // A volume without a menu of its own in korva.cfg shows its listing from the volume list.
  if ((!held || listFile.empty()) && ShowListedVolume(DigitsValue(volumeText))) return true;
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
    // After a kept request the prompt comes back below the lines that say so.
    drawScreen = PostRequest(answer);
    door.CommandLine.clear();
  }
}
