#include "app/forms.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "console/flags.h"
#include "kit/door_state.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

// The listing name of pair n of a volume list: its line 2n, or empty when
// the list ends before it.
std::string ListingOfPair(const std::string& listFile, const std::string& listSource, int n) {
  FileTask task("volume list", listFile, listSource);
  DosText f;
  AssignDosText(f, listFile);
  IoCheck(OpenRead(f));
  std::string listing;
  for (int i = 1; i <= n; i++) {
    if (TextEof(f)) {
      listing.clear();
      break;
    }
    SkipTextLine(f);
    listing = ReadTextLine(f, PathLineLimit);
  }
  CloseText(f);
  return listing;
}

}  // namespace

void FilesMenu(const std::string& screenFile, const std::string& listFile, const std::string& listSource) {
  for (;;) {
    ClearScreen();
    DisplayFile(screenFile);
    PutText(3, 21, 11, 0, "Selection: ", false);
    std::string selection;
    InputString(selection, 5, false);
    if (selection.empty()) return;

    int n = DigitsInt(selection);
    std::string listing;
    if (n >= 1) {
      listing = ListingOfPair(listFile, listSource, n);
    } else {
      // The list is opened for every selection, so a missing one is reported even here.
      ListingOfPair(listFile, listSource, 0);
    }
    ClearScreen();
    if (n >= 1) DisplayFileList(listing);
    FlagFiles(0);
    if (n >= 1 && listing.empty()) return;
  }
}
