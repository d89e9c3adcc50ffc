#include "app/retrieve.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "app/config.h"
#include "app/download.h"
#include "app/restorearea.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/carrier.h"
#include "console/flags.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/doorlog.h"
#include "kit/prompts.h"
#include "kit/startup.h"
#include "kit/timelimit.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "support/dosfile.h"
#include "support/fileutil.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/timing.h"

namespace {

// The tape program's screen output (written by the command's redirection and
// read back under the same name) and batch list, in the call's own folder when
// it has one, so nodes sharing a door folder never read each other's.
std::string RestoreOutput() {
  return WorkingFile("KORVASTR.XXX");
}
std::string RestoreBatchName() {
  return WorkingFile("KORVASTR.@@@");
}
constexpr int ErrorScanLines = 17;
constexpr int ShownFrom = 17, ShownTo = 25;
// A tape program that is stopped gets SIGTERM, and SIGKILL this much later.
constexpr int StopGraceMs = 5000;
// A caller without ANSI sees a dot this often while a restore goes on.
constexpr int32_t DotSeconds = 10;

std::string WithoutSeparator(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

void NoticeMissingFile(const std::string& name) {
  DisplayLine(YellowCode() + "Please Notify SysOp that the file " + name + " does not exist.");
  DisplayLine(" ");
}

// Every index record of a name (korva.cfg line 6 names the index).
std::vector<IndexRecord> FindInIndex(const std::string& name) {
  FileTask task("volume index", door.Config.IndexFile, ConfigLine(6));
  return FindIndexEntries(door.Config.IndexFile, name);
}

// The titles of the volumes that hold a name, by volume number; none when
// the volume list is not there (the question is asked all the same).
std::vector<std::string> TitlesOf(const std::vector<IndexRecord>& records) {
  std::vector<std::string> titles(records.size());
  const std::string& listFile = door.Config.VolumeListFile;
  if (listFile.empty() || !DosFileExists(listFile)) return titles;
  std::vector<ListedVolume> volumes;
  {
    FileTask task("volume list", listFile, ConfigLine(10));
    volumes = ReadVolumeList(listFile);
  }
  for (size_t i = 0; i < records.size(); i++)
    for (const ListedVolume& v : volumes)
      if (SameVolume(v.Number, records[i].Volume)) {
        titles[i] = ListingTitle(v.Listing);
        break;
      }
  return titles;
}

// Asks the caller which of the volumes that hold the name to restore it
// from; false when the caller chose none.
bool AskVolume(const FlaggedFile& flag, const std::vector<IndexRecord>& all, IndexRecord& record) {
  // A name listed twice on one volume is offered once.
  std::vector<IndexRecord> records;
  for (const IndexRecord& r : all) {
    bool seen = false;
    for (const IndexRecord& k : records) seen = seen || SameVolume(k.Volume, r.Volume);
    if (!seen) records.push_back(r);
  }
  std::vector<std::string> titles = TitlesOf(records);
  DisplayLine("");
  if (!flag.volume.empty())
    DisplayLine(YellowCode() + flag.name + " is not on volume " + flag.volume + ".");
  DisplayLine(YellowCode() + flag.name +
              (records.size() == 1 ? " is on this volume:" : " is on these volumes:"));
  for (size_t i = 0; i < records.size(); i++) {
    DisplayLine("  " + VolumeHeading(records[i].Volume, titles[i]));
    if (MorePrompt()) break;
  }
  for (;;) {
    PromptNone("Which volume for " + flag.name + "?", "(Enter = skip), ");
    std::string answer = door.CommandLine;
    door.CommandLine.clear();
    if (door.CallEnded || answer.empty()) return false;
    for (const IndexRecord& r : records)
      if (SameVolume(r.Volume, answer)) {
        record = r;
        return true;
      }
    DisplayLine(YellowCode() + flag.name + " is not on volume " + answer + ".");
  }
}

// The record a flag is restored from: the one of the flag's volume; with no
// volume known the only one, or the one the caller chooses when several
// volumes hold the name. False when there is none to restore.
bool ChooseRecord(const FlaggedFile& flag, IndexRecord& record, bool& noticeShown) {
  std::vector<IndexRecord> records = FindInIndex(flag.name);
  if (records.empty()) {
    NotFoundNotice(flag.name);
    noticeShown = true;
    return false;
  }
  for (const IndexRecord& r : records)
    if (!flag.volume.empty() && SameVolume(r.Volume, flag.volume)) {
      record = r;
      return true;
    }
  if (flag.volume.empty() && records.size() == 1) {
    record = records.front();
    return true;
  }
  if (AskVolume(flag, records, record)) return true;
  DoorLog("Restore of " + flag.name + " skipped: the caller chose no volume.");
  return false;
}

// The longest restore the sysop allows, in seconds (KORVA_RESTORE_LIMIT);
// 0: no limit.
int32_t RestoreLimitSeconds() {
  const char* value = getenv("KORVA_RESTORE_LIMIT");
  if (value == nullptr || *value == '\0') return 0;
  std::string text = value;
  if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return 0;
  return std::stoi(text);
}

// What the caller sees while the tape program works: with ANSI the time it
// has taken, written over in place (at most once a second); without, a dot
// every ten seconds.
struct Progress {
  int32_t shownSeconds = 0;
  bool shown = false;

  void Show(int32_t seconds) {
    if (seconds <= shownSeconds) return;
    if (door.GraphicsMode) {
      DisplayText("\r" + ElapsedText(seconds));
      shown = true;
    } else if (seconds / DotSeconds > shownSeconds / DotSeconds) {
      DisplayText(std::string(seconds / DotSeconds - shownSeconds / DotSeconds, '.'));
      shown = true;
    }
    shownSeconds = seconds;
  }
  // The output that follows starts at the beginning of a line of its own.
  void Clear() {
    if (!shown) return;
    if (door.GraphicsMode)
      DisplayText("\r\x1b[K");
    else
      NewLine();
    shown = false;
  }
};

enum class RestoreEnd { Ended, Failed, CallEnded, TooLong };

// Runs the tape program and watches it: the line, the sysop's keys, the
// caller's time and the longest restore the sysop allows. The program is
// stopped (its process group SIGTERM, then SIGKILL) when the call ends or the
// restore takes too long. exitCode is its exit status (128 + signal).
RestoreEnd WatchRestore(const std::string& command, int& exitCode) {
  Progress progress;
  auto watch = [&](int32_t elapsedMs) {
    // The sysop's keys are served; other local keys wait as type-ahead.
    while (!door.ChatActive && LocalKeyPressed()) PollLocalKeyboard();
    // Reading the line keeps what the caller types and shows a hang-up.
    if (!door.LocalMode) RemoteCharReady();
    CheckCarrier();
    CheckTimeLimit();
    if (door.CallEnded) return false;
    progress.Show(elapsedMs / 1000);
    return true;
  };
  WatchedRun run = RunWatchedProgram(
      CommandInterpreter(), "/C " + command, ChildStreams{},
      static_cast<int32_t>(std::min<int64_t>(int64_t{RestoreLimitSeconds()} * 1000, INT32_MAX)),
      watch, StopGraceMs);
  exitCode = run.exitCode;
  if (run.end != WatchedEnd::Stopped) progress.Clear();
  switch (run.end) {
    case WatchedEnd::Ended:
      return exitCode == 0 ? RestoreEnd::Ended : RestoreEnd::Failed;
    case WatchedEnd::Stopped:
      return RestoreEnd::CallEnded;
    case WatchedEnd::TooLong:
      return RestoreEnd::TooLong;
    case WatchedEnd::NotStarted:
      break;
  }
  // A shell that cannot start leaves no output: told as nothing came back.
  return RestoreEnd::Ended;
}

// The entries of the restore area that stand for name (its spelling in any case).
std::vector<std::string> EntriesFor(const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : FolderEntries(RestoreArea()))
    if (UpperCased(entry) == UpperCased(name)) found.push_back(entry);
  return found;
}

// Only a regular file counts as restored: anything else under the name (a
// link, a FIFO, a device, a folder) is removed without being followed. The
// reason when nothing counts.
std::string CheckRestored(const std::string& name) {
  bool file = false;
  std::string reason = "failed: nothing came back";
  for (const std::string& entry : EntriesFor(name)) {
    if (IsRegularFileEntry(RestoreArea() + entry)) {
      file = true;
      continue;
    }
    reason = "failed: not a file, removed";
    RemoveTree(RestoreArea() + entry);
  }
  return file ? "" : reason;
}

// The words the door gave the tape program about name: the name, its volume
// directory and the folder restored into, as the command line wrote them.
std::vector<std::string> GivenWords(const IndexRecord& record, const std::string& name) {
  std::string dir = WithoutSeparator(record.VolumeDir);
  std::string area = WithoutSeparator(RestoreArea());
  std::vector<std::string> words = {name, dir, area, HostPath(area)};
  if (!dir.empty() && dir.find_first_of("\\:") != std::string::npos) words.push_back(HostPath(dir));
  return words;
}

// The sysop's line for a restore: the name, its volume, and the bytes and
// seconds it took, or why it did not come back.
void LogRestore(const IndexRecord& record, const std::string& name, const std::string& problem,
                int32_t ms) {
  std::string what = "Restore of " + name + " from volume " + record.Volume;
  if (!problem.empty()) {
    DoorLog(what + " " + problem + ".");
    return;
  }
  uint64_t bytes = 0;
  for (const std::string& entry : EntriesFor(name)) {
    struct stat info;
    if (stat(HostPath(RestoreArea() + entry).c_str(), &info) == 0)
      bytes += static_cast<uint64_t>(info.st_size);
  }
  DoorLog(what + ": " + std::to_string(bytes) + " bytes in " + std::to_string((ms + 500) / 1000) +
          " s.");
}

// Restores one flagged name; true when its file is now in the restore area.
// noticeShown is set when the caller was told of a name that did not come back.
bool RestoreOne(const FlaggedFile& flag, bool& noticeShown) {
  const std::string& name = flag.name;
  IndexRecord record;
  // A typed name reaches the index, the command line and the restore area
  // only when it is a plain file name.
  if (!IsPlainFileName(name)) {
    NotFoundNotice(name);
    noticeShown = true;
    return false;
  }
  if (!ChooseRecord(flag, record, noticeShown)) return false;
  int32_t startedMs = MsOfDay();
  DisplayLine("");
  DisplayLine(YellowCode() + "Retrieving " + name + ", please wait.......");
  DisplayLine("");
  // An earlier run's output must never be read as this one's.
  FileDelete(RestoreOutput());
  // The door's own reason for a failure, for the sysop; the tape program's
  // error lines speak for themselves.
  std::string problem;
  bool failed = false;
  if (!MakeRestoreArea()) {
    problem = "failed: cannot make " + RestoreArea();
  } else {
    int exitCode = 0;
    RestoreEnd end = WatchRestore(RestoreCommand(record, name, RestoreArea()), exitCode);
    if (end == RestoreEnd::CallEnded) {
      FileDelete(RestoreOutput());
      LogRestore(record, name, "stopped: the call ended", MsSince(startedMs));
      return false;
    }
    if (end == RestoreEnd::TooLong)
      problem = "stopped after " + std::to_string(RestoreLimitSeconds()) + " seconds (the limit)";
    else if (ShowRestoreErrors(name, GivenWords(record, name)))
      failed = true;
    else if (end == RestoreEnd::Failed)
      // A tape program that fails may have left part of the file: never offered.
      // (a status above 128 is a signal's: 128 + its number).
      problem = "failed: the tape program ended with status " + std::to_string(exitCode);
    else
      problem = CheckRestored(name);
  }
  failed = failed || !problem.empty();
  LogRestore(
      record, name,
      failed ? (problem.empty() ? "failed: the tape program reported an error" : problem) : "",
      MsSince(startedMs));
  if (failed) {
    // A failed restore leaves nothing of the name behind.
    for (const std::string& entry : EntriesFor(name)) RemoveTree(RestoreArea() + entry);
    if (!problem.empty()) {
      Bell();
      NoticeMissingFile(name);
      ReportToSysop("Restore of " + name + " " + problem + ".");
    }
    noticeShown = true;
  } else {
    ShowRestoreSummary();
    FileDelete(RestoreBatchName());
  }
  FileDelete(RestoreOutput());
  return !failed;
}

// Whether the word stands at at in text: not joined to a letter or digit on
// either side.
bool StandsAlone(const std::string& text, size_t at, size_t length) {
  auto joined = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(text[i])) != 0; };
  return (at == 0 || !joined(at - 1)) && (at + length >= text.size() || !joined(at + length));
}

}  // namespace

std::string ElapsedText(int32_t seconds) {
  std::string text = std::to_string(seconds / 60) + ":" + TwoDigits(seconds % 60);
  return std::string(text.size() < 6 ? 6 - text.size() : 0, ' ') + text;
}

bool IsRestoreErrorLine(const std::string& line, const std::vector<std::string>& given) {
  std::string upper = UpperCased(line);
  // The places the given words take where they stand on their own in the
  // line. Only a word that holds "ERROR" can make a line look like an error.
  std::vector<bool> taken(upper.size(), false);
  for (const std::string& word : given) {
    std::string wanted = UpperCased(word);
    if (wanted.find("ERROR") == std::string::npos) continue;
    for (size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1))
      if (StandsAlone(upper, at, wanted.size()))
        std::fill_n(taken.begin() + at, wanted.size(), true);
  }
  // Each stretch taken becomes one blank, so the pieces on both sides of it
  // never join into a word.
  std::string left;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (!taken[i])
      left += upper[i];
    else if (i == 0 || !taken[i - 1])
      left += ' ';
  }
  return left.find("ERROR") != std::string::npos;
}

bool ShowRestoreErrors(const std::string& name, const std::vector<std::string>& given) {
  DosText out;
  AssignDosText(out, RestoreOutput());
  IoCheck(OpenRead(out));
  bool failed = false;
  for (int n = 1; n <= ErrorScanLines && !TextEof(out); n++) {
    std::string line = ReadTextLine(out);
    if (!IsRestoreErrorLine(line, given)) continue;
    failed = true;
    Bell();
    DisplayLine(YellowCode() + line);
    NoticeMissingFile(name);
    // The tape program's own words for the sysop, in the caller log too.
    LogMessage(line);
  }
  CloseText(out);
  return failed;
}

void ShowRestoreSummary() {
  DosText out;
  AssignDosText(out, RestoreOutput());
  IoCheck(OpenRead(out));
  for (int n = 1; n <= ShownTo && !TextEof(out); n++) {
    std::string line = ReadTextLine(out);
    if (n >= ShownFrom) DisplayLine(YellowCode() + line);
  }
  CloseText(out);
}

std::string RestoreCommand(const IndexRecord& record, const std::string& name,
                           const std::string& folder) {
  std::string program = door.Config.TapeCommand, options;
  size_t blank = program.find(' ');
  if (blank != std::string::npos) {
    options = program.substr(blank);
    program.resize(blank);
  }
  return CommandPath(program) + options + " RESTORE " +
         CommandPath(WithSeparator(record.VolumeDir) + name) + " " + CommandPath(folder) +
         " /O /V=" + record.Volume + " /B=\"" + RestoreBatchName() + "\" > " +
         CommandPath(RestoreOutput());
}

void RetrieveFiles() {
  ClearScreen();
  DisplayFile(door.Config.DownloadScreen);
  // A name on several volumes may be written with its volume.
  DisplayLine("A name on several volumes may name its volume too: README.TXT/7");
  door.NoneHint = "(/Q = Quit)? ";
  FlagFiles(1);
  door.NoneHint = "(Enter)=none? ";
  ClearScreen();
  std::vector<std::string> restored;
  bool noticeShown = false;
  door.Config.RestoreDir = WithSeparator(door.Config.RestoreDir);
  AddExitCleanup(RemoveRestoreArea);
  for (const FlaggedFile& flag : FlaggedFiles()) {
    if (door.CallEnded) break;
    if (RestoreOne(flag, noticeShown)) restored.push_back(flag.name);
  }
  // Restored files are always handed on: the download deletes them again,
  // even when the call has ended meanwhile.
  if (!restored.empty()) {
    Bell();
    Bell();
    Bell();
    PressEnter();
    SendFiles(restored);
  } else if (noticeShown && !door.CallEnded) {
    // The caller reads why nothing came before the menu clears the screen.
    PressEnter();
  }
  RemoveRestoreArea();
  ClearFlags();
}
