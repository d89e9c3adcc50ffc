/*
 * Keeps the caller's flagged files as two parallel stores: door.FlagList holds the names as
 * blank-separated text, and flagVolumes holds a volume for each name by position. AddFlags takes
 * the volume from a "/N" suffix on a word, or else from the lookup that the innermost live
 * FlagOrigin installed. FlaggedFiles pairs the names with their volumes, and ClearFlags empties
 * both stores. CheckResultFile lists the result file line by line, deleting named files found in
 * the door's own directory, and then removes the file.
 */
#include "console/flags.h"

#include <algorithm>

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

// The text is cut at this length after joining. Volumes kept past the last surviving name are
// never read, because FlaggedFiles walks the names.
constexpr size_t FlagListLimit = 255;
constexpr size_t ResultNameLimit = 50;
constexpr size_t VolumeDigits = 3;

// The volume of each name of door.FlagList, in its order; names past its end
// have none.
std::vector<std::string> flagVolumes;
VolumeOfName currentOrigin;

std::vector<std::string> WordsOf(const std::string& answer) {
  std::vector<std::string> words;
  size_t start = 0;
  // The test uses "<=", so an answer ending in a blank gives a final empty word, and an empty
  // answer gives one empty word.
  while (start <= answer.size()) {
    size_t blank = answer.find(' ', start);
    if (blank == std::string::npos) blank = answer.size();
    words.push_back(answer.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

// Adds the caller's answer to the flag list: the names go into the text,
// their volumes beside it.
void AddFlags(const std::string& answer) {
  std::vector<std::string> volumes = flagVolumes;
  // Trimming the volumes to the current name count keeps each new volume at the same position as
  // its name.
  volumes.resize(door.FlagList.empty() ? 0 : FlagListNames(door.FlagList).size());
  std::string names;
  std::vector<std::string> words = WordsOf(answer);
  for (size_t i = 0; i < words.size(); i++) {
    FlaggedFile flag = SplitVolumeSuffix(words[i]);
    if (flag.volume.empty() && currentOrigin)
      flag.volume = currentOrigin(UpperCased(Cut(flag.name, 12)));
    if (i > 0) names += ' ';
    names += flag.name;
    volumes.push_back(flag.volume);
  }
  if (!door.FlagList.empty()) door.FlagList += ' ';
  door.FlagList = Cut(door.FlagList + names, FlagListLimit);
  flagVolumes = std::move(volumes);
}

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
    // A word ends at a control character or blank, ';' or ','. The delimiter is skipped and shown
    // as the space after the name.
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
    if (!door.FlagList.empty()) DisplayLine("Flagged files: " + FlagListShown());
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
  // "U" clears the flags at the flag prompt and "/Q" clears them at the download prompt. Any other
  // answer is added.
  if ((mode == 0 && answer == "U") || (mode != 0 && answer == "/Q"))
    ClearFlags();
  else
    AddFlags(answer);
  door.CommandLine.clear();
}

// Saves the installed lookup and puts this one in its place. The destructor puts the saved one
// back, so nested scopes restore in order.
FlagOrigin::FlagOrigin(VolumeOfName volumeOf) : previous(std::move(currentOrigin)) {
  currentOrigin = std::move(volumeOf);
}

FlagOrigin::~FlagOrigin() {
  currentOrigin = std::move(previous);
}

std::vector<FlaggedFile> FlaggedFiles() {
  std::vector<FlaggedFile> flags;
  if (door.FlagList.empty()) return flags;
  for (const std::string& name : FlagListNames(door.FlagList)) {
    size_t i = flags.size();
    flags.push_back({name, i < flagVolumes.size() ? flagVolumes[i] : std::string()});
  }
  return flags;
}

void ClearFlags() {
  door.FlagList.clear();
  flagVolumes.clear();
}

std::string FlagListShown() {
  std::string shown;
  for (const FlaggedFile& flag : FlaggedFiles()) {
    if (!shown.empty()) shown += ' ';
    shown += flag.name;
    if (!flag.volume.empty()) shown += "/" + flag.volume;
  }
  return shown;
}

FlaggedFile SplitVolumeSuffix(const std::string& word) {
  size_t slash = word.rfind('/');
  // A slash in first place leaves no name, so the whole word stays a name.
  if (slash == std::string::npos || slash == 0) return {word, ""};
  std::string number = word.substr(slash + 1);
  // The suffix must be 1 to 9 digits; anything else stays part of the name.
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return {word, ""};
  // Leading zeros are stripped and the number is padded to three digits: "/7" becomes "007",
  // "/0012" becomes "012", "/1234" stays "1234", and "/000" gives no volume.
  number.erase(0, std::min(number.find_first_not_of('0'), number.size()));
  if (number.empty()) return {word, ""};  // volume 0 is none
  if (number.size() < VolumeDigits) number.insert(0, VolumeDigits - number.size(), '0');
  return {word.substr(0, slash), number};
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

void CheckResultFile() {
  DefaultColor();
  if (!DosFileExists(door.DoorResPath)) return;
  Bell();
  DosText f;
  AssignDosText(f, door.DoorResPath);
  if (OpenRead(f) != 0) return;
  for (;;) {
    std::string line = ReadRawLine(f, 256);
    // A line holding only Ctrl-Z stops the reading.
    if (line == "\x1A") break;
    line = BackslashStyle(line);
    // An empty line skips the delete check but is still shown as a blank line.
    if (!line.empty()) DeleteIfInHomeDir(line);
    ShowResultLine(line);
    NewLine();
    // In run mode '-', the More prompt can end the listing early.
    if (door.RunMode == '-' && MorePrompt()) break;
  }
  CloseText(f);
  // The result file is deleted even when the listing stopped early.
  DosDelete(door.DoorResPath);
  UpdateStatusLine(0);
}

bool IsPlainFileName(const std::string& name) {
  // A plain name has 1 to 12 letters, digits, '_', '-' or '.', and does not start with '-' or '.':
  // "A.ZIP" passes, while "-X" and "A B" fail.
  if (name.empty() || name.size() > 12 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}
