#include "app/config.h"
#include "app/forms.h"
#include "app/volindex.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/flags.h"
#include "kit/door_state.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

// The rows of a menu screen above its selection prompt at row 21.
constexpr int MenuRows = 20;
constexpr int VolumeListLine = 10;  // of korva.cfg

// Pair n of a volume list: the volume number (columns 1 to 3 of its first
// line) and the listing named on its second; an empty listing when the list
// ends before it.
ListedVolume PairOf(const std::string& listFile, const std::string& listSource, int n) {
  FileTask task("volume list", listFile, listSource);
  DosText f;
  AssignDosText(f, listFile);
  IoCheck(OpenRead(f));
  ListedVolume pair;
  for (int i = 1; i <= n; i++) {
    if (TextEof(f)) {
      pair = {};
      break;
    }
    pair.Number = ReadTextLine(f, 3);
    pair.Listing = ReadTextLine(f, PathLineLimit);
  }
  CloseText(f);
  TrimRight(pair.Number);
  return pair;
}

// Lines of a screen file; 0 when it cannot be read.
int ScreenLines(const std::string& name) {
  DosText f;
  AssignDosText(f, name);
  if (name.empty() || OpenRead(f) != 0) return 0;
  int lines = 0;
  for (; !TextEof(f) && lines <= MenuRows; lines++) ReadTextLine(f);
  CloseText(f);
  return lines;
}

}  // namespace

void ShowVolumeListing(const ListedVolume& volume) {
  std::string title = ListingTitle(volume.Listing);
  // The listing's own heading names the volume, or follows the number.
  if (VolumeHeading(volume.Number, title) != title)
    DisplayLine(WhiteCode() + "Volume " + volume.Number);
  // Names flagged at the listing's More prompts too are that volume's.
  std::string number = volume.Number;
  FlagOrigin origin([number](const std::string&) { return number; });
  DisplayFileList(volume.Listing);
  FlagFiles(0);
}

bool ShowListedVolume(long number) {
  const std::string& listFile = door.Config.VolumeListFile;
  if (number < 1 || listFile.empty()) return false;
  std::vector<ListedVolume> volumes;
  {
    FileTask task("volume list", listFile, ConfigLine(VolumeListLine));
    volumes = ReadVolumeList(listFile);
  }
  for (const ListedVolume& v : volumes) {
    if (v.Listing.empty() || !SameVolume(v.Number, std::to_string(number))) continue;
    ClearScreen();
    ShowVolumeListing(v);
    return true;
  }
  return false;
}

void FilesMenu(const std::string& screenFile, const std::string& listFile,
               const std::string& listSource) {
  for (;;) {
    ClearScreen();
    DisplayFile(screenFile);
    // A list longer than the rows above the prompt would be drawn over: the
    // prompt then follows it on a row of its own.
    if (ScreenLines(screenFile) > MenuRows) {
      NewLine();
      SetColor(11);
      DisplayText("  Selection: ");
    } else {
      PutText(3, 21, 11, 0, "Selection: ", false);
    }
    std::string selection;
    InputString(selection, 5, false);
    if (selection.empty()) return;

    int n = DigitsInt(selection);
    // The list is opened for every selection, so a missing one is reported even here.
    ListedVolume pair = PairOf(listFile, listSource, n >= 1 ? n : 0);
    ClearScreen();
    if (n >= 1 && !pair.Listing.empty()) {
      ShowVolumeListing(pair);
    } else {
      if (n >= 1) DisplayFileList(pair.Listing);
      FlagFiles(0);
    }
    if (n >= 1 && pair.Listing.empty()) return;
  }
}
