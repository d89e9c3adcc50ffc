#include "app/search.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "console/flags.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

constexpr int RingSlots = 20;
constexpr size_t LineLimit = 80;
constexpr size_t ReadBuffer = 64 * 1024;

// One search: the text, the last 20 lines read (slot 20 the newest), the
// lines shown since the last More prompt and the stop switch.
struct Search {
  std::string text;
  std::array<std::string, RingSlots> ring;
  int newest = RingSlots - 1;  // where slot 20 is kept; the ring turns instead of copying
  uint8_t shown = 0;
  bool stop = false;
  bool readAhead = false;  // ShowFollowing left a new entry line in slot 20
  DosText listing;
};

std::string& Slot(Search& s, int k) { return s.ring[(s.newest + k) % RingSlots]; }

// Every slot takes the content of the one above it; slot 20 is then refilled.
void MoveSlotsDown(Search& s) { s.newest = (s.newest + 1) % RingSlots; }

void ReadIntoSlot20(Search& s) {
  Slot(s, 20) = ReadTextChars(s.listing, LineLimit);
  SkipTextLine(s.listing);
}

bool IsContinuation(const std::string& line) { return !line.empty() && line[0] == ' '; }
bool IsEntry(const std::string& line) { return !line.empty() && line[0] != ' '; }

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The line, upper-cased, holds the (upper-case) search text.
bool Matches(const Search& s, const std::string& line) {
  size_t n = s.text.size();
  if (n > line.size()) return false;
  const uint8_t* want = reinterpret_cast<const uint8_t*>(s.text.data());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
  size_t last = line.size() - n;
  for (size_t i = 0; i <= last; i++) {
    if (Upper(p[i]) != want[0]) continue;
    size_t k = 1;
    while (k < n && Upper(p[i + k]) == want[k]) k++;
    if (k == n) return true;
  }
  return false;
}

void CountShownLine(Search& s) {
  s.shown++;
  if (s.shown != door.UserRecord[users::PageLength]) return;
  if (MorePrompt())
    s.stop = true;
  else
    s.shown = 0;
}

// Nothing more is shown once the caller has declined to see more.
void ShowLine(Search& s, const std::string& line) {
  if (s.stop) return;
  DisplayDirLine(line);
  CountShownLine(s);
}

// The lines above a matching continuation line, back to its entry line. A
// slot that holds no line (an empty line, or nothing read yet) ends the walk.
void ShowPreceding(Search& s) {
  int from = 1;
  for (int k = RingSlots - 1; k >= 1; k--) {
    const std::string& line = Slot(s, k);
    if (line.empty()) {
      from = k + 1;
      break;
    }
    if (IsEntry(line)) {
      from = k;
      break;
    }
  }
  for (int k = from; k < RingSlots; k++) ShowLine(s, Slot(s, k));
}

// The continuation lines below the line just shown; an entry line read
// ahead stays in slot 20 for the caller's test.
void ShowFollowing(Search& s) {
  s.readAhead = false;
  while (!s.stop && !TextEof(s.listing)) {
    MoveSlotsDown(s);
    ReadIntoSlot20(s);
    if (!IsContinuation(Slot(s, 20))) {
      s.readAhead = IsEntry(Slot(s, 20));
      return;
    }
    ShowLine(s, Slot(s, 20));
  }
}

void SearchListing(Search& s) {
  while (!TextEof(s.listing) && !s.stop) {
    ReadIntoSlot20(s);
    if (Matches(s, Slot(s, 20))) {
      if (IsContinuation(Slot(s, 20))) ShowPreceding(s);
      do {
        ShowLine(s, Slot(s, 20));
        ShowFollowing(s);
      } while (s.readAhead && Matches(s, Slot(s, 20)) && !s.stop);
    }
    MoveSlotsDown(s);
  }
}

void OpenForSearch(DosText& f, const std::string& name) {
  // A volume line with no listing line after it names no listing file.
  if (name.empty()) RunTimeError(2);
  AssignDosText(f, name);
  SetTextBuffer(f, ReadBuffer);
  IoCheck(OpenRead(f));
}

}  // namespace

void TextSearch() {
  Search s;
  PromptCommand("Enter Search Text, [Blank = Quit]:", " ");
  s.text = UpperCased(Cut(door.CommandLine, LineLimit));
  door.CommandLine.clear();
  if (s.text.empty()) {
    FlagFiles(0);
    return;
  }
  ClearScreen();

  DosText list;
  OpenForSearch(list, door.Config.VolumeListFile);
  while (!TextEof(list) && !s.stop) {
    SkipTextLine(list);
    std::string listingName = ReadTextLine(list, LineLimit);
    OpenForSearch(s.listing, listingName);
    SearchListing(s);
    CloseText(s.listing);
  }
  FlagFiles(0);
  CloseText(list);
}
