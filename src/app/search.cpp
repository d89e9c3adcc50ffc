#include "app/search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/volindex.h"
#include "callerio/color.h"
#include "callerio/display.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "console/flags.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/doorlog.h"
#include "kit/prompts.h"
#include "platform/signals.h"
#include "support/dosfile.h"
#include "support/runtime.h"
#include "support/strings.h"
#include "support/textfile.h"
#include "support/textscan.h"

namespace {

constexpr int VolumeListLine = 10;  // of korva.cfg
constexpr int RingSlots = 20;       // a matching line and the 19 lines read before it
constexpr size_t LineLimit = 80;
constexpr size_t ReadBuffer = 256 * 1024;
// What is kept of a line cut by the end of a read: its first 80 bytes and a CR
// that may yet be followed by an LF.
constexpr size_t CarryMax = LineLimit + 1;
constexpr char CtrlZ = 26;

bool IsLineEnd(uint8_t c) {
  return c == '\r' || c == '\n';
}

// A listing read straight from its file in large blocks: the search reads
// hundreds of megabytes and looks at a line only where the text may be.
// Lines end as in the door's other text files: at CR, LF or CR LF; Ctrl-Z
// ends the file. The window holds whole lines from `next` up to `complete`;
// the line the read cut off waits behind them for the next read.
struct ListingWindow {
  DosText file;  // opened and closed by the text-file calls
  // Left uninitialised: only the bytes read are ever looked at, and a search
  // of a few short listings need not clear (and fault in) the whole buffer.
  std::unique_ptr<uint8_t[]> data =
      std::make_unique_for_overwrite<uint8_t[]>(CarryMax + ReadBuffer);
  size_t next = 0;      // start of the next line to read
  size_t complete = 0;  // end of the whole lines
  size_t end = 0;       // end of the bytes held
  bool ended = false;   // end of file, Ctrl-Z, or a hang-up while reading a device
};

// An entry line shown: its name (upper case, blank-padded) and the volume.
struct ShownEntry {
  std::array<char, 12> name;
  uint32_t volume;  // index into Search::shownVolumes
};

// One search: the text, the listing's lines read before the window (the newest last),
// the line read last, the lines shown since the last More prompt and the stop switch.
struct Search {
  std::string text;
  bool canMatch = true;                            // no line holds a line end or Ctrl-Z
  std::array<std::string, RingSlots - 1> earlier;  // empty: no line read yet
  int newestEarlier = 0;
  std::string current;
  uint8_t shown = 0;
  bool stop = false;
  ListingWindow listing;
  // The volume being searched, its listing, and whether its heading is shown.
  std::string volume, listingName;
  bool headingShown = false;
  // Entries shown, on how many volumes, and the volume each shown name is
  // on (empty for a name shown on several).
  long hits = 0;
  int hitVolumes = 0;
  // Every entry shown, kept small: a common text shows hundreds of thousands.
  std::deque<ShownEntry> shownEntries;
  std::vector<std::string> shownVolumes;  // by ShownEntry::volume
};

bool IsContinuation(const std::string& line) {
  return !line.empty() && line[0] == ' ';
}
bool IsEntry(const std::string& line) {
  return !line.empty() && line[0] != ' ';
}

uint8_t Upper(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

std::array<char, 12> EntryName(const std::string& text) {
  std::array<char, 12> name;
  name.fill(' ');
  for (size_t i = 0; i < text.size() && i < name.size() && text[i] != ' '; i++)
    name[i] = static_cast<char>(Upper(static_cast<uint8_t>(text[i])));
  return name;
}

// The bytes hold the (upper-case) search text, letters in either case.
bool HoldsText(const Search& s, const uint8_t* at) {
  for (size_t k = 0; k < s.text.size(); k++)
    if (Upper(at[k]) != static_cast<uint8_t>(s.text[k])) return false;
  return true;
}

// The line (already cut at 80 columns) holds the search text.
bool Matches(const Search& s, const std::string& line) {
  size_t n = s.text.size();
  if (n == 0 || n > line.size()) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(line.data());
  for (size_t at = 0; at + n <= line.size(); at++)
    if (HoldsText(s, p + at)) return true;
  return false;
}

// The line's first 80 bytes into `line`, whose storage is kept.
void CutLine(std::string& line, const uint8_t* from, size_t length) {
  line.assign(reinterpret_cast<const char*>(from), std::min(length, LineLimit));
}

// Start of the line that holds the byte before `at`, not before `floor`.
size_t StartOfLine(const ListingWindow& w, size_t at, size_t floor) {
  while (at > floor && !IsLineEnd(w.data[at - 1])) at--;
  return at;
}

// The line that ends just before `at` (a line start, or the end of the
// lines held), cut at 80 columns; `at` moves to its start. False at the
// front of the window.
bool LineBefore(const ListingWindow& w, size_t& at, std::string& line) {
  if (at == 0) return false;
  size_t contentEnd = at;
  if (IsLineEnd(w.data[at - 1])) {
    contentEnd = at - 1;
    if (w.data[at - 1] == '\n' && contentEnd > 0 && w.data[contentEnd - 1] == '\r') contentEnd--;
  }
  at = StartOfLine(w, contentEnd, 0);
  CutLine(line, &w.data[at], contentEnd - at);
  return true;
}

// The lines before the window, newest first (k = 0 the newest).
const std::string& EarlierLine(const Search& s, int k) {
  return s.earlier[(s.newestEarlier - k + (RingSlots - 1)) % (RingSlots - 1)];
}

// The window's whole lines are passed: its last 19 join the lines before it.
void KeepLastLines(Search& s) {
  ListingWindow& w = s.listing;
  std::array<std::string, RingSlots - 1> last;
  int count = 0;
  size_t at = w.complete;
  while (count < RingSlots - 1 && LineBefore(w, at, last[count])) count++;
  for (int k = count - 1; k >= 0; k--) {
    s.newestEarlier = (s.newestEarlier + 1) % (RingSlots - 1);
    s.earlier[s.newestEarlier] = std::move(last[k]);
  }
}

// Next block: the cut-off line moves to the front (its first 80 bytes and a
// CR that may end it), the file's next bytes follow it.
void ReadMore(Search& s) {
  ListingWindow& w = s.listing;
  KeepLastLines(s);
  size_t tail = w.end - w.complete;
  bool pendingCr = tail > 0 && w.data[w.end - 1] == '\r';
  size_t kept = std::min(tail - (pendingCr ? 1 : 0), LineLimit);
  std::memmove(w.data.get(), w.data.get() + w.complete, kept);
  if (pendingCr) w.data[kept++] = '\r';
  w.next = w.complete = 0;
  w.end = kept;
  // A hang-up ends the read of a device named as a listing: it may never end a line.
  int n = (w.file.MayNotEnd && HangUpRequested())
              ? 0
              : DosRead(w.file.Handle, w.data.get() + kept, static_cast<int>(ReadBuffer));
  if (n <= 0) {
    w.ended = true;
  } else {
    uint8_t* fresh = w.data.get() + kept;
    uint8_t* stop = static_cast<uint8_t*>(std::memchr(fresh, CtrlZ, static_cast<size_t>(n)));
    w.end = stop ? static_cast<size_t>(stop - w.data.get()) : kept + static_cast<size_t>(n);
    w.ended = stop != nullptr;
  }
  if (w.ended) {
    w.complete = w.end;
    return;
  }
  // Whole lines end at the last line end; a CR at the very end may still get its LF.
  size_t last = w.end;
  if (w.data[last - 1] == '\r') last = StartOfLine(w, last - 1, 0);
  w.complete = StartOfLine(w, last, 0);
}

// Reads the next line, cut at 80 columns, into s.current; false at the end of the listing.
bool ReadLine(Search& s) {
  ListingWindow& w = s.listing;
  while (w.next == w.complete) {
    if (w.ended) return false;
    ReadMore(s);
  }
  const uint8_t* start = &w.data[w.next];
  size_t length = RunUntilControl(start, w.complete - w.next, IsLineEnd);
  CutLine(s.current, start, length);
  w.next += length;
  if (w.next < w.complete) {
    uint8_t c = w.data[w.next++];
    if (c == '\r' && w.next < w.end && w.data[w.next] == '\n') w.next++;
  }
  return true;
}

// The start of the next whole line in the window that holds the search text
// within its first 80 columns; false when none does.
bool FindMatchingLine(Search& s, size_t& lineStart) {
  ListingWindow& w = s.listing;
  size_t n = s.text.size();
  if (!s.canMatch || w.complete - w.next < n) return false;
  const uint8_t first = static_cast<uint8_t>(s.text[0]), last = static_cast<uint8_t>(s.text[n - 1]);
  size_t from = w.next, starts = w.complete - n + 1;  // candidate starts: from .. starts - 1
  while (from < starts) {
    size_t at = from + FindFoldedPair(&w.data[from], starts - from, n - 1, first, last);
    if (at == starts) return false;
    from = at + 1;
    if (!HoldsText(s, &w.data[at])) continue;
    // The text never holds a line end, so the match lies inside one line;
    // that line must start no more than 80 - n bytes before it.
    size_t floor = at + n >= w.next + LineLimit ? at + n - LineLimit : w.next;
    size_t start = StartOfLine(w, at, floor);
    if (start == w.next || IsLineEnd(w.data[start - 1])) {
      lineStart = start;
      return true;
    }
  }
  return false;
}

void CountShownLine(Search& s) {
  s.shown++;
  if (s.shown != door.UserRecord[users::PageLength]) return;
  FlushDirLines();
  if (MorePrompt())
    s.stop = true;
  else
    s.shown = 0;
}

// An entry shown, for the flag prompt after the search.
void NoteHit(Search& s, const std::string& line) {
  s.hits++;
  s.shownEntries.push_back({EntryName(line), static_cast<uint32_t>(s.shownVolumes.size() - 1)});
}

// The volume that showed the name (upper case); empty when none did, or several.
std::string VolumeShowing(const Search& s, const std::string& name) {
  std::array<char, 12> wanted = EntryName(name);
  const std::string* found = nullptr;
  for (const ShownEntry& e : s.shownEntries) {
    if (e.name != wanted) continue;
    const std::string& volume = s.shownVolumes[e.volume];
    if (found && *found != volume) return "";
    found = &volume;
  }
  return found ? *found : "";
}

// Nothing more is shown once the caller has declined to see more. A
// volume's first line shown comes under a heading that names the volume.
void ShowLine(Search& s, const std::string& line) {
  if (s.stop) return;
  if (!s.headingShown) {
    s.headingShown = true;
    s.hitVolumes++;
    s.shownVolumes.push_back(s.volume);
    QueueDirLine(Cut("  " + VolumeHeading(s.volume, ListingTitle(s.listingName)), LineLimit));
    CountShownLine(s);
    if (s.stop) return;
  }
  QueueDirLine(line);
  CountShownLine(s);
  if (IsEntry(line)) NoteHit(s, line);
}

// The lines above a matching continuation line that starts at lineStart, back
// to its entry line, at most 19. A line that is empty (or was never read)
// ends the walk.
void ShowPreceding(Search& s, size_t lineStart) {
  std::array<std::string, RingSlots - 1> above;  // the nearest first
  int count = 0, earlierUsed = 0;
  size_t at = lineStart;
  while (count < RingSlots - 1) {
    std::string& line = above[count];
    if (!LineBefore(s.listing, at, line)) line = EarlierLine(s, earlierUsed++);
    if (line.empty()) break;
    count++;
    if (IsEntry(line)) break;
  }
  for (int k = count - 1; k >= 0; k--) ShowLine(s, above[k]);
}

// The continuation lines below the line just shown; true when the line read
// after them is an entry line (it stays in s.current for the caller's test).
bool ShowFollowing(Search& s) {
  while (!s.stop && ReadLine(s)) {
    if (!IsContinuation(s.current)) return IsEntry(s.current);
    ShowLine(s, s.current);
  }
  return false;
}

void SearchListing(Search& s) {
  ListingWindow& w = s.listing;
  while (!s.stop) {
    size_t lineStart;
    if (!FindMatchingLine(s, lineStart)) {
      w.next = w.complete;
      if (w.ended) break;
      ReadMore(s);
      continue;
    }
    w.next = lineStart;
    ReadLine(s);
    if (IsContinuation(s.current)) ShowPreceding(s, lineStart);
    bool readAhead;
    do {
      ShowLine(s, s.current);
      readAhead = ShowFollowing(s);
    } while (readAhead && Matches(s, s.current) && !s.stop);
  }
}

// A new listing starts with no lines read before it: a match near its top
// never walks back into the listing before, whose entries would be shown
// under this volume's heading and flagged on this volume.
void StartListing(Search& s) {
  for (std::string& line : s.earlier) line.clear();
  s.newestEarlier = 0;
  ListingWindow& w = s.listing;
  w.next = w.complete = w.end = 0;
  w.ended = false;
}

void OpenForSearch(DosText& f, const std::string& name, const std::string& what,
                   const std::string& source) {
  FileTask task(what, name, source);
  // A volume line with no listing line after it names no listing file.
  if (name.empty()) RunTimeError(2);
  AssignDosText(f, name);
  IoCheck(OpenRead(f));
}

}  // namespace

void TextSearch() {
  Search s;
  // A name flagged from the hits is flagged on the volume that showed it.
  FlagOrigin origin([&s](const std::string& name) { return VolumeShowing(s, name); });
  PromptCommand("Enter Search Text, [Blank = Quit]:", " ");
  s.text = UpperCased(Cut(door.CommandLine, LineLimit));
  s.canMatch = s.text.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos;
  door.CommandLine.clear();
  if (s.text.empty()) {
    FlagFiles(0);
    return;
  }
  ClearScreen();

  DosText list;
  const std::string& listName = door.Config.VolumeListFile;
  OpenForSearch(list, listName, "volume list", ConfigLine(VolumeListLine));
  for (int pair = 1; !TextEof(list) && !s.stop; ++pair) {
    std::string volumeLine = ReadTextLine(list, LineLimit);
    std::string listingName = ReadTextLine(list, PathLineLimit);
    // Blank lines at the end of the list end it, as they do in the Files menu.
    if (volumeLine.empty() && listingName.empty()) break;
    OpenForSearch(s.listing.file, listingName, "listing",
                  "volume list " + listName + " line " + std::to_string(2 * pair));
    StartListing(s);
    s.volume = volumeLine.substr(0, 3);
    TrimRight(s.volume);
    s.listingName = listingName;
    s.headingShown = false;
    SearchListing(s);
    FlushDirLines();
    CloseText(s.listing.file);
  }
  DoorLog("Search for " + s.text + ": " + std::to_string(s.hits) +
          (s.hits == 1 ? " hit" : " hits") + " on " + std::to_string(s.hitVolumes) +
          (s.hitVolumes == 1 ? " volume" : " volumes") +
          (s.stop ? ", stopped by the caller." : "."));
  if (s.hits == 0 && s.hitVolumes == 0 && !door.CallEnded)
    DisplayLine("No files found for " + s.text + ".");
  FlagFiles(0);
  CloseText(list);
}
