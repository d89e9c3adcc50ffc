#include "app/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "app/config.h"
#include "app/forms.h"
#include "app/volindex.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorlog.h"
#include "kit/startup.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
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
constexpr int VolumeListLine = 10;  // of korva.cfg

// The request_command's time limit, and what it may write before its first
// line is read back.
constexpr int32_t RequestCommandLimitMs = 30000;
constexpr size_t CommandLineLimit = 200;

// Writes the request file; false (and no file left) when it did not go out
// whole, so no empty or cut request is ever posted or kept.
bool WriteRequestFile(const std::string& request) {
  DosText f;
  AssignDosText(f, WorkingFile(RequestFile));
  if (OpenWrite(f) != 0) {
    FileDelete(WorkingFile(RequestFile));
    return false;
  }
  WriteTextLine(f, "");
  WriteTextLine(f, "The Following Volumes Have Been Requested for the Korva Door:");
  WriteTextLine(f, "");
  // The whole answer, even where the line grows past 255 characters.
  WriteTextLine(f, "         - " + request);
  WriteTextLine(f, "");
  if (CloseText(f)) return true;
  FileDelete(WorkingFile(RequestFile));
  return false;
}

// The numbers of the volumes in the volume list, by value; none when there
// is no list.
std::set<int32_t> ListedVolumes() {
  std::set<int32_t> volumes;
  const std::string& listFile = door.Config.VolumeListFile;
  if (listFile.empty() || !DosFileExists(listFile)) return volumes;
  FileTask task("volume list", listFile, ConfigLine(VolumeListLine));
  for (const ListedVolume& v : ReadVolumeList(listFile)) {
    std::string number = v.Number;
    number.erase(0, number.find_first_not_of(' '));
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
      volumes.insert(DigitsValue(number));
  }
  return volumes;
}

// The numbers a request names, each once, in the caller's order: those that
// are volumes of the volume list, and those that are not.
struct RequestedVolumes {
  std::vector<std::string> known, unknown;
};

RequestedVolumes SortRequest(const std::string& request) {
  std::set<int32_t> listed = ListedVolumes(), seen;
  RequestedVolumes sorted;
  for (size_t at = 0; at < request.size();) {
    if (!std::isdigit(static_cast<unsigned char>(request[at]))) {
      at++;
      continue;
    }
    size_t end = at;
    while (end < request.size() && std::isdigit(static_cast<unsigned char>(request[end]))) end++;
    std::string digits = request.substr(at, end - at);
    at = end;
    // Past nine digits a number is no volume's.
    int32_t value = digits.size() <= 9 ? DigitsValue(digits) : -1;
    if (value >= 0 && !seen.insert(value).second) continue;
    std::string shown = value >= 0 ? std::to_string(value) : digits;
    (value >= 0 && listed.count(value) > 0 ? sorted.known : sorted.unknown).push_back(shown);
  }
  return sorted;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What the caller is shown once the request went in: the volumes recognised
// and the numbers that are no volumes of this library.
void ShowRequested(const RequestedVolumes& volumes) {
  NewLine();
  if (volumes.known.empty())
    DisplayWhite("No volume of this library was recognised in your request.");
  else
    DisplayWhite("Volumes requested: " + Joined(volumes.known));
  NewLine();
  if (!volumes.unknown.empty()) {
    SetColor(12);
    DisplayLine("Not volumes of this library: " + Joined(volumes.unknown));
  }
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

// Reads the line (keeping what the caller types) and ends the call at once on
// a hang-up or a SIGHUP/SIGTERM, as the prompts do.
void WatchTheLine() {
  if (!door.LocalMode) RemoteCharReady();
  if (HangUpRequested() || (!door.LocalMode && !CarrierPresentNow())) door.CallEnded = true;
}

// While the post waits for another process's hold on the base: the caller
// is told once, the sysop's keys are served, and the line is watched as
// every other wait watches it: a hang-up or SIGHUP/SIGTERM gives the wait up.
bool WhileWaitingForTheBase(bool first) {
  if (first) {
    NewLine();
    DisplayLine("Waiting for the message base...");
  }
  PollLocalKeyboard();
  WatchTheLine();
  return !door.CallEnded;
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
// and why, and the call goes on. The name it is kept under.
std::string KeepRequest(const PostResult& result) {
  std::string kept = KeepRequestFile();
  NewLine();
  DisplayWhite("Your request could not be posted; it was kept for the sysop.");
  NewLine();
  std::string line =
      "Request not posted to " + result.messageFile + ": " + result.cause + "; kept in " + kept;
  ReportToSysop(line);
  return kept;
}

// The first line a program wrote to file (cut), or "".
std::string FirstLineOf(const std::string& file) {
  DosText out;
  AssignDosText(out, file);
  if (OpenRead(out) != 0) return "";
  std::string line = TextEof(out) ? "" : ReadTextLine(out, CommandLineLimit);
  CloseText(out);
  return line;
}

// Runs the sysop's request_command (KORVA_REQUEST_COMMAND, from board.cfg)
// on a request that is safe in the base or its kept file: the request's text
// on its standard input, the caller, node and volumes in its environment,
// watched like the tape program with a 30 s limit. Its exit status and first
// line of output go to korva.log; whatever it does, the request stays.
void RunRequestCommand(const std::string& requestFile, const RequestedVolumes& volumes) {
  const char* command = getenv("KORVA_REQUEST_COMMAND");
  if (command == nullptr || *command == '\0') return;
  std::string outFile = WorkingFile("KORVAREQ.OUT");
  int in = open(HostPath(requestFile).c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(HostPath(outFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string node;
  for (char c : door.Board.NodeNumber)
    if (std::isdigit(static_cast<unsigned char>(c))) node += c;
  setenv("KORVA_CALLER", door.FullName.c_str(), 1);
  setenv("KORVA_NODE", node.c_str(), 1);
  setenv("KORVA_VOLUMES", Joined(volumes.known).c_str(), 1);
  ChildStreams streams;
  streams.in = in;
  streams.out = out;
  auto watch = [](int32_t) {
    while (!door.ChatActive && LocalKeyPressed()) PollLocalKeyboard();
    WatchTheLine();
    return !door.CallEnded;
  };
  WatchedRun run = RunWatchedProgram(CommandInterpreter(), std::string("/C ") + command, streams,
                                     RequestCommandLimitMs, watch, 2000);
  unsetenv("KORVA_CALLER");
  unsetenv("KORVA_NODE");
  unsetenv("KORVA_VOLUMES");
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  std::string first = FirstLineOf(outFile);
  FileDelete(outFile);
  std::string how;
  switch (run.end) {
    case WatchedEnd::Ended:
      how = "ended with status " + std::to_string(run.exitCode);
      break;
    case WatchedEnd::Stopped:
      how = "stopped when the call ended";
      break;
    case WatchedEnd::TooLong:
      how = "stopped after 30 seconds (the limit)";
      break;
    case WatchedEnd::NotStarted:
      how = run.exitCode == 2 ? "not found" : "could not be started";
      break;
  }
  DoorLog("request_command " + how + (first.empty() ? "" : ": " + first));
}

// Posts the caller's request; false when it was kept instead (or could not
// be written at all). The caller reads which.
bool PostRequest(const std::string& request) {
  RequestedVolumes volumes = SortRequest(request);
  std::string named = volumes.known.empty() ? "no volumes" : "volumes " + Joined(volumes.known);
  if (!WriteRequestFile(request)) {
    NewLine();
    DisplayWhite(
        "Your request could not be written (the disk may be full); please tell the sysop.");
    NewLine();
    ReportToSysop("Request for " + named + " not kept: " + WorkingFile(RequestFile) +
                  " could not be written whole");
    DoorLog("Request for " + named + " lost: " + WorkingFile(RequestFile) +
            " could not be written whole");
    return false;
  }
  std::string conferenceFile = BoardConferenceFile();
  SetBaseWaitHook(WhileWaitingForTheBase);
  PostResult result =
      PostMessage(conferenceFile, static_cast<uint16_t>(door.Config.RequestConference),
                  WorkingFile(RequestFile), "Volume Request", door.FullName, "SYSOP", " ", ' ', '*');
  SetBaseWaitHook(nullptr);
  std::string requestFile = WorkingFile(RequestFile);
  if (result.posted) {
    if (!door.CallEnded) ShowRequested(volumes);
    LogLine("Volume request posted: " + (volumes.known.empty() ? request : Joined(volumes.known)));
    DoorLog("Request for " + named + " posted to message base " + result.messageFile +
            " as message " + std::to_string(result.number));
  } else {
    requestFile = KeepRequest(result);
    DoorLog("Request for " + named + " kept in " + requestFile + " (message base " +
            result.messageFile + ": " + result.cause + ")");
  }
  RunRequestCommand(requestFile, volumes);
  if (result.posted) FileDelete(requestFile);
  return result.posted;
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
    // The prompt comes back below the lines that say what became of it.
    PostRequest(answer);
    drawScreen = false;
    door.CommandLine.clear();
  }
}
