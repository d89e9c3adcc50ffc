#include "app/search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "console/flags.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/prompts.h"
#include "platform/signals.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"

namespace {

constexpr int RingSlots = 20;
constexpr size_t LineLimit = 80;
constexpr size_t ReadBuffer = 64 * 1024;
constexpr char CtrlZ = 26;

// A listing read straight from its file in large blocks, each line copied
// into a slot that keeps its storage: the search reads hundreds of megabytes.
// Lines end as in the door's other text files: at CR, LF or CR LF; Ctrl-Z
// ends the file.
struct ListingReader {
  DosText file;  // opened and closed by the text-file calls
  std::vector<char> block = std::vector<char>(ReadBuffer);
  size_t position = 0, end = 0;
  bool exhausted = false;
};

bool Available(ListingReader& r) {
  if (r.position < r.end) return true;
  // A hang-up ends the read of a device named as a listing: it may never end a line.
  if (r.exhausted || (r.file.MayNotEnd && HangUpRequested())) return false;
  int n = DosRead(r.file.Handle, r.block.data(), static_cast<int>(r.block.size()));
  r.position = 0;
  r.end = n > 0 ? static_cast<size_t>(n) : 0;
  if (n <= 0) r.exhausted = true;
  return n > 0;
}

bool ListingEnded(ListingReader& r) { return !Available(r) || r.block[r.position] == CtrlZ; }

const char* FirstOf(const char* from, const char* to, char c) {
  const void* at = std::memchr(from, c, static_cast<size_t>(to - from));
  return at ? static_cast<const char*>(at) : to;
}

// The first max characters of the current line into line; the rest of the
// line and its end are skipped.
void ReadListingLine(ListingReader& r, std::string& line, size_t max) {
  line.clear();
  while (Available(r)) {
    const char* start = r.block.data() + r.position;
    const char* stop = FirstOf(start, r.block.data() + r.end, '\n');
    stop = FirstOf(start, stop, '\r');
    stop = FirstOf(start, stop, CtrlZ);
    size_t length = static_cast<size_t>(stop - start);
    if (line.size() < max) line.append(start, std::min(length, max - line.size()));
    r.position += length;
    if (r.position == r.end) continue;
    char c = r.block[r.position];
    if (c == CtrlZ) return;
    r.position++;
    if (c == '\r' && Available(r) && r.block[r.position] == '\n') r.position++;
    return;
  }
}

// One search: the text, the last 20 lines read (slot 20 the newest), the
// lines shown since the last More prompt and the stop switch.
struct Search {
  std::string text;
  std::array<std::string, RingSlots> ring;
  int newest = RingSlots - 1;  // where slot 20 is kept; the ring turns instead of copying
  uint8_t shown = 0;
  bool stop = false;
  bool readAhead = false;  // ShowFollowing left a new entry line in slot 20
  ListingReader listing;
};

std::string& Slot(Search& s, int k) { return s.ring[(s.newest + k) % RingSlots]; }

// Every slot takes the content of the one above it; slot 20 is then refilled.
void MoveSlotsDown(Search& s) { s.newest = (s.newest + 1) % RingSlots; }

void ReadIntoSlot20(Search& s) { ReadListingLine(s.listing, Slot(s, 20), LineLimit); }

bool IsContinuation(const std::string& line) { return !line.empty() && line[0] == ' '; }
bool IsEntry(const std::string& line) { return !line.empty() && line[0] != ' '; }

uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The line, upper-cased, holds the (upper-case) search text. Candidates are
// found with memchr on both cases of the first character.
bool Matches(const Search& s, const std::string& line) {
  size_t n = s.text.size();
  if (n == 0 || n > line.size()) return false;
  const uint8_t* want = reinterpret_cast<const uint8_t*>(s.text.data());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
  const uint8_t* end = p + (line.size() - n) + 1;  // one past the last start
  uint8_t first = want[0];
  uint8_t other = (first >= 'A' && first <= 'Z') ? first + 32 : first;
  while (p < end) {
    const uint8_t* a = static_cast<const uint8_t*>(std::memchr(p, first, end - p));
    const uint8_t* b =
        other == first ? nullptr : static_cast<const uint8_t*>(std::memchr(p, other, end - p));
    const uint8_t* hit = !a ? b : (!b || a < b ? a : b);
    if (!hit) return false;
    size_t k = 1;
    while (k < n && Upper(hit[k]) == want[k]) k++;
    if (k == n) return true;
    p = hit + 1;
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
  while (!s.stop && !ListingEnded(s.listing)) {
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
  while (!ListingEnded(s.listing) && !s.stop) {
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
    std::string volumeLine = ReadTextLine(list, LineLimit);
    std::string listingName = ReadTextLine(list, LineLimit);
    // Blank lines at the end of the list end it, as they do in the Files menu.
    if (volumeLine.empty() && listingName.empty()) break;
    OpenForSearch(s.listing.file, listingName);
    s.listing.position = s.listing.end = 0;
    s.listing.exhausted = false;
    SearchListing(s);
    CloseText(s.listing.file);
  }
  FlagFiles(0);
  CloseText(list);
}
