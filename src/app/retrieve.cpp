#include "app/retrieve.h"

#include "app/config.h"
#include "app/download.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/output.h"
#include "console/flags.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/prompts.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

// The tape program's screen output, written by the command's redirection and
// read back under the same name.
const char* const RestoreOutput = "KORVASTR.XXX";
const char* const RestoreBatchName = "KORVASTR.@@@";
constexpr int ErrorScanLines = 17;
constexpr int ShownFrom = 17, ShownTo = 25;

// The folder with its closing separator, in the style of the folder's path.
std::string WithSeparator(const std::string& dir) {
  char separator = SeparatorFor(dir);
  if (!dir.empty() && dir.back() == separator) return dir;
  return dir + separator;
}

void NoticeMissingFile(const std::string& name) {
  DisplayLine(YellowCode() + "Please Notify SysOp that the file " + name + " does not exist.");
  DisplayLine(" ");
}

// The index entry of a name (korva.cfg line 6 names the index).
bool FindInIndex(const std::string& name, IndexRecord& record) {
  FileTask task("volume index", door.Config.IndexFile, ConfigLine(6));
  return FindIndexEntry(door.Config.IndexFile, name, record);
}

// Restores one flagged name; true when its file is now in the restore folder.
bool RestoreOne(const std::string& name) {
  IndexRecord record;
  // A typed name reaches the index, the command line and the restore folder
  // only when it is a plain file name.
  if (!IsPlainFileName(name) || !FindInIndex(name, record)) {
    NotFoundNotice(name);
    return false;
  }
  DisplayLine("");
  DisplayLine(YellowCode() + "Retrieving " + name + ", please wait.......");
  DisplayLine("");
  // An earlier run's output must never be read as this one's.
  FileDelete(RestoreOutput);
  RunCommand(RestoreCommand(record, name));
  if (ShowRestoreErrors(name)) return false;
  // A tape program that did not run, or said nothing of a failure, has not
  // restored a file that is not there.
  if (!EntryExists(door.Config.RestoreDir + name)) {
    Bell();
    NoticeMissingFile(name);
    return false;
  }
  ShowRestoreSummary();
  FileDelete(RestoreBatchName);
  return true;
}

}  // namespace

bool ShowRestoreErrors(const std::string& name) {
  DosText out;
  AssignDosText(out, RestoreOutput);
  IoCheck(OpenRead(out));
  bool failed = false;
  for (int n = 1; n <= ErrorScanLines && !TextEof(out); n++) {
    std::string line = ReadTextLine(out);
    if (UpperCased(line).find("ERROR") == std::string::npos) continue;
    failed = true;
    Bell();
    DisplayLine(YellowCode() + line);
    NoticeMissingFile(name);
  }
  CloseText(out);
  return failed;
}

void ShowRestoreSummary() {
  DosText out;
  AssignDosText(out, RestoreOutput);
  IoCheck(OpenRead(out));
  for (int n = 1; n <= ShownTo && !TextEof(out); n++) {
    std::string line = ReadTextLine(out);
    if (n >= ShownFrom) DisplayLine(YellowCode() + line);
  }
  CloseText(out);
}

std::vector<std::string> FlagListNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < list.size()) {
    size_t blank = list.find(' ', start);
    if (blank == std::string::npos) blank = list.size();
    names.push_back(Cut(list.substr(start, blank - start), 12));
    start = blank + 1;
  }
  return names;
}

std::string RestoreCommand(const IndexRecord& record, const std::string& name) {
  return door.Config.TapeCommand + " RESTORE " + WithSeparator(record.VolumeDir) + name + " " +
         door.Config.RestoreDir + " /O /V=" + record.Volume + " /B=\"" + RestoreBatchName +
         "\" > " + RestoreOutput;
}

void RetrieveFiles() {
  ClearScreen();
  DisplayFile(door.Config.DownloadScreen);
  door.NoneHint = "(/Q = Quit)? ";
  FlagFiles(1);
  door.NoneHint = "(Enter)=none? ";
  ClearScreen();
  std::vector<std::string> restored;
  door.Config.RestoreDir = WithSeparator(door.Config.RestoreDir);
  for (const std::string& name : FlagListNames(door.FlagList)) {
    if (door.CallEnded) break;
    if (RestoreOne(name)) restored.push_back(name);
  }
  // Restored files are always handed on: the download deletes them again,
  // even when the call has ended meanwhile.
  if (!restored.empty()) {
    Bell();
    Bell();
    Bell();
    PressEnter();
    SendFiles(restored);
  }
  door.FlagList.clear();
}
