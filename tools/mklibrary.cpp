// mklibrary: writes a tape library of any size for the tests and benchmarks:
// a volume list, one listing per volume in the board's file-directory layout
// (code page 437, CR LF) with the variety real listings have, and the index
// the door's "/NDX" must build from them, made here by the index rule applied
// to the lines as they are written.
//
//   mklibrary OUTDIR [--volumes N] [--entries M] [--seed S] [--no-index]
//
// Written into OUTDIR:
//   VOLUMES.LST        line pairs: "NNN" and the volume directory (volume v
//                      is v mod 1000 in three digits; volumes 3, 23, 43, ...
//                      have a blank before the directory, volumes 7, 107, ...
//                      a directory longer than 80 characters), then the
//                      listing's absolute path
//   dirs/VOLnnnn.DIR   the listings: headings and section lines that begin
//                      with a blank, blank separators, entry lines (name in
//                      columns 1-12, size in 14-21, date in 24-31, text from
//                      34), continuation lines ("|" in column 32; volumes 11,
//                      31, ... in the old style of 33 blanks), lines past 80
//                      and past 255 columns, entries with no description,
//                      bare names, lower-case names, names without an
//                      extension or beginning with "_", names repeated on
//                      other volumes
//   reference.ndx      98-byte records, one per line that is not empty and
//                      does not begin with a blank: the line's first 12
//                      characters, columns 1-3 and 4-83 of the volume line,
//                      each with its length byte, unused bytes zero
//   LIBRARY.TXT        the parameters and counts, written last: a library
//                      without it is not whole
//
// The text XYZZY (in mixed case) stands within the first 80 columns of
// exactly 12 description lines; the last entry of the last volume is
// BLUECHES.ZQX, the only name with that extension, so its look-up scans the
// whole index. The same parameters always give the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t RecordSize = 98;
const char* const RareText = "XYZZY";
constexpr int RareLines = 12;
const char* const LastName = "BLUECHES.ZQX";

// splitmix64: small, fast and the same everywhere.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  bool Chance(int perTenThousand) { return Below(10000) < perTenThousand; }
  template <size_t N>
  const char* Pick(const char* const (&words)[N]) {
    return words[Below(static_cast<int>(N))];
  }
};

const char* const Syllables[] = {
    "PK",   "ZIP",  "ARJ",  "LHA",  "TEL",  "MIX",  "QMO",  "DEM",  "TOP",  "NET",  "BLUE", "WAVE",
    "SLM",  "FONT", "VGA",  "DOOR", "TAPE", "MAIL", "SCAN", "DISK", "CALC", "EDIT", "VIEW", "PIC",
    "GIF",  "MOD",  "PLAY", "TERM", "FAX",  "COM",  "BBS",  "TOOL", "UTIL", "WIN",  "DOS",  "GAME",
    "WAR",  "STAR", "LORD", "TREK", "CHES", "POKR", "MAZE", "QST",  "DRAG", "SPC",  "TD",   "FD",
    "TP",   "QB",   "X",    "Z",    "4",    "AV",   "CD",   "HD",   "NU",   "MENU", "BAT",  "ANS"};
// Extensions, weighted by repetition.
const char* const Extensions[] = {"ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ZIP", "ARJ", "ARJ",
                                  "LZH", "EXE", "EXE", "TXT", "TXT", "GIF", "ARC", "LHA", "ZOO", "DOC",
                                  "COM", "PAK", "RAR", "JPG", "MOD", "NFO", "BAS"};
const char* const Nouns[] = {
    "utility",      "game",         "text editor",   "file viewer",   "archiver",     "door",
    "terminal",     "mail reader",  "virus scanner", "disk cache",    "file manager", "menu system",
    "font pack",    "paint program", "sound player", "mouse driver",  "database",     "spreadsheet",
    "word processor", "BBS program", "offline reader", "protocol",     "command shell", "calculator",
    "calendar",     "tutorial",     "source code",   "library",       "compiler",     "debugger",
    "TSR",          "screen saver", "clip art",      "picture",       "music module", "patch"};
const char* const Adjectives[] = {
    "Shareware", "Freeware", "Public domain", "Registered", "Fast",    "Small",      "Powerful",
    "Easy to use", "ANSI",   "VGA",           "EGA",        "CGA",     "Super VGA",  "Menu driven",
    "Multi-node", "FidoNet", "QWK",           "PCBoard",    "OS/2",    "DOS",        "QuickBASIC",
    "Assembler", "Colourful", "Tiny",         "Classic",    "New",     "Windows 3.1", "Hercules"};
const char* const Phrases[] = {
    "with source code",     "for PCBoard 15.x",   "supports ZMODEM",     "requires a 386",
    "needs 640K",           "includes documentation", "works with DESQview", "runs under DOS 3.3+",
    "Sound Blaster support", "bug fixes",         "many new features",   "see README first",
    "registration required", "ASP member",        "free for private use", "sysop tool",
    "multi-line capable",   "supports FOSSIL drivers", "EMS/XMS aware",  "mouse support",
    "high score list",      "16 colour ANSI",     "network version",     "beta release",
    "needs VGA",            "SVGA 640x480x256",   "LAN ready",           "upgrade from 2.x"};
const char* const Authors[] = {"J. Smith", "R. Jung",    "M. Bloom", "K. Korhonen", "S. Virtanen",
                               "A. Berg",  "Tape Master", "S. Fox",  "O. Lahti",    "P. Deutsch"};
const char* const Sections[] = {"Archivers and compression", "BBS doors",     "Communications",
                                "Disk utilities",            "Editors",       "Games - arcade",
                                "Games - adventure",         "Graphics",      "Music and sound",
                                "Programming",               "Text files",    "Windows",
                                "Business",                  "Ham radio",     "New uploads"};
const char* const DirParts[] = {"BBS",  "PCB",   "FILES", "DL",   "PUB",    "MSDOS", "ARCHIVE",
                                "UPLOADS", "UTILS", "GAMES", "COMM", "DOORS", "PROG",  "TEXT",
                                "WINDOWS", "SOUND", "MISC",  "SYSOP", "OLD",  "CDROM", "SIMTEL"};
const char* const Titles[] = {"GENERAL FILES", "GAMES AND ENTERTAINMENT", "UTILITIES", "COMMUNICATIONS",
                              "PROGRAMMING",   "GRAPHICS AND SOUND",      "BBS SOFTWARE", "OLD UPLOADS"};

// Box-drawing characters of code page 437.
const char DoubleBar = '\xCD', SingleBar = '\xC4';

struct Options {
  std::string out;
  int volumes = 50;
  int entries = 500;
  uint64_t seed = 1;
  bool index = true;
};

struct Counts {
  uint64_t bytes = 0, lines = 0, entries = 0, continuations = 0, headings = 0, blanks = 0, longLines = 0,
           bare = 0, noDescription = 0, records = 0, rareLines = 0;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "mklibrary: %s\n", why.c_str());
  std::exit(1);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A description of about width characters: phrases joined by ", ".
std::string Description(Random& r, std::string text, size_t width) {
  for (;;) {
    std::string part;
    switch (r.Below(3)) {
      case 0: part = r.Pick(Phrases); break;
      case 1: part = std::string(r.Pick(Adjectives)) + " " + r.Pick(Nouns); break;
      default: part = std::string("by ") + r.Pick(Authors); break;
    }
    size_t grown = text.empty() ? part.size() : text.size() + 2 + part.size();
    if (grown > width && !text.empty()) break;
    text = text.empty() ? part : text + ", " + part;
    if (grown > width) break;
  }
  // A text that came out too long is cut after a whole word.
  if (text.size() > width) {
    size_t blank = text.rfind(' ', width);
    text.resize(blank != std::string::npos && blank > 0 ? blank : width);
    while (!text.empty() && (text.back() == ',' || text.back() == ' ' || text.back() == '-')) text.pop_back();
  }
  return text;
}

std::string BaseName(Random& r) {
  std::string base;
  for (int n = 1 + r.Below(3); n > 0; n--) base += r.Pick(Syllables);
  int kind = r.Below(10);
  if (kind < 4) base += std::to_string(r.Below(100));
  else if (kind < 6) base += Format("%d%d%c", r.Below(10), r.Below(10), 'A' + r.Below(26));
  else if (kind < 8) base += static_cast<char>('A' + r.Below(26));
  return base.substr(0, 8);
}

std::string VolumeDirectory(Random& r, int v) {
  static const char* const drives[] = {"", "", "C:", "D:", "E:"};
  std::string dir = r.Pick(drives);
  if (v % 100 == 7) {
    // Longer than the 80 columns the index keeps.
    dir = "D:";
    while (dir.size() < 98) dir += std::string("\\") + r.Pick(DirParts) + (r.Below(2) ? "_OLD" : "1");
  } else {
    for (int n = 2 + r.Below(3); n > 0; n--) dir += std::string("\\") + r.Pick(DirParts);
    if (r.Below(2)) dir += Format("\\VOL%03d", v % 1000);
    if (r.Chance(3000)) dir += "\\";
  }
  return v % 20 == 3 ? " " + dir : dir;
}

// One listing being written: its text and the index records of its lines.
struct Listing {
  std::string text;
  std::string records;
  uint8_t volumePart[RecordSize] = {};  // a record with the volume fields and no name
  Counts& counts;
  bool index;

  // The index rule, applied to each line as it is written.
  void Line(const std::string& line) {
    text += line;
    text += "\r\n";
    counts.lines++;
    if (line.size() > 80) counts.longLines++;
    if (line.empty()) counts.blanks++;
    if (!index || line.empty() || line[0] == ' ') return;
    uint8_t record[RecordSize];
    std::memcpy(record, volumePart, RecordSize);
    size_t n = line.size() < 12 ? line.size() : 12;
    record[0] = static_cast<uint8_t>(n);
    std::memcpy(record + 1, line.data(), n);
    records.append(reinterpret_cast<const char*>(record), RecordSize);
    counts.records++;
  }
};

void PutField(uint8_t* record, size_t at, const std::string& text, size_t capacity) {
  size_t n = text.size() < capacity ? text.size() : capacity;
  record[at] = static_cast<uint8_t>(n);
  std::memcpy(record + at + 1, text.data(), n);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    Fail("cannot write " + path);
}

Options ReadOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&]() -> long long {
      if (i + 1 >= argc) Fail(arg + " needs a number");
      char* end = nullptr;
      long long n = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || n < 0) Fail(arg + " needs a number");
      return n;
    };
    if (arg == "--volumes") o.volumes = static_cast<int>(value());
    else if (arg == "--entries") o.entries = static_cast<int>(value());
    else if (arg == "--seed") o.seed = static_cast<uint64_t>(value());
    else if (arg == "--no-index") o.index = false;
    else if (o.out.empty() && arg[0] != '-') o.out = arg;
    else Fail("unknown argument " + arg);
  }
  if (o.out.empty() || o.volumes < 1 || o.entries < 1)
    Fail("usage: mklibrary OUTDIR [--volumes N] [--entries M] [--seed S] [--no-index]");
  if (o.out[0] != '/') {
    char here[4096];
    if (!getcwd(here, sizeof here)) Fail("cannot find the current folder");
    o.out = std::string(here) + "/" + o.out;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ReadOptions(argc, argv);
  std::string dirs = o.out + "/dirs";
  mkdir(o.out.c_str(), 0755);
  mkdir(dirs.c_str(), 0755);
  std::remove((o.out + "/LIBRARY.TXT").c_str());
  Random r{o.seed};
  Counts counts;

  // The entries whose description carries the rare text (never the last).
  long long total = static_cast<long long>(o.volumes) * o.entries;
  std::set<long long> rare;
  while (static_cast<long long>(rare.size()) < std::min<long long>(RareLines, total - 1))
    rare.insert(static_cast<long long>(r.Next() % static_cast<uint64_t>(total - 1)));
  const char* rareForms[] = {"XYZZY", "xyzzy", "Xyzzy"};

  FILE* index = nullptr;
  if (o.index) {
    index = std::fopen((o.out + "/reference.ndx").c_str(), "wb");
    if (!index) Fail("cannot write " + o.out + "/reference.ndx");
  }
  std::string volumeList;
  std::vector<std::string> recent;  // names that may turn up again on a later volume
  long long number = 0;             // entries so far, over all volumes

  for (int v = 1; v <= o.volumes; v++) {
    std::string volumeLine = Format("%03d", v % 1000) + VolumeDirectory(r, v);
    std::string path = dirs + Format("/VOL%04d.DIR", v);
    volumeList += volumeLine + "\r\n" + path + "\r\n";
    Listing l{{}, {}, {}, counts, o.index};
    PutField(l.volumePart, 13, volumeLine.substr(0, 3), 3);
    PutField(l.volumePart, 17, volumeLine.size() > 3 ? volumeLine.substr(3, 80) : "", 80);
    std::string continuation = v % 20 == 11 ? std::string(33, ' ') : std::string(31, ' ') + "| ";

    std::string bar = " " + std::string(74, DoubleBar);
    l.Line(bar);
    l.Line(Format("  VOLUME %03d  -  %s", v % 1000, r.Pick(Titles)));
    l.Line(Format("  Backed up %02d-%02d-%02d from %s", 1 + r.Below(12), 1 + r.Below(28), 90 + r.Below(10),
                  volumeLine.substr(3, 50).c_str()));
    l.Line(bar);
    l.Line("");
    l.Line(" Filename       Size     Date     Description");
    l.Line(" ------------ --------  --------  " + std::string(42, '-'));
    counts.headings += 6;
    int nextSection = 0;
    for (int e = 0; e < o.entries; e++, number++) {
      if (e == nextSection) {
        if (e > 0) {
          l.Line("");
          l.Line(" " + std::string(3, SingleBar) + " " + r.Pick(Sections) + " " + std::string(40, SingleBar));
          l.Line("");
          counts.headings++;
        }
        nextSection = e + 150 + r.Below(400);
      }
      bool last = v == o.volumes && e == o.entries - 1;
      bool planted = rare.count(number) > 0;
      std::string name;
      if (last) {
        name = LastName;
      } else if (!recent.empty() && r.Chance(100)) {
        name = recent[static_cast<size_t>(r.Below(static_cast<int>(recent.size())))];
      } else {
        std::string base = BaseName(r);
        if (r.Chance(10)) base = ("_" + base).substr(0, 8);
        name = r.Chance(300) ? base : base + "." + r.Pick(Extensions);
        if (recent.size() < 5000) recent.push_back(name);
        else recent[static_cast<size_t>(r.Below(5000))] = name;
      }
      if (!last && r.Chance(100))
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

      // One to four description lines; a few long, a few past 255 columns.
      int weight = r.Below(100);
      int lines = weight < 35 ? 1 : weight < 65 ? 2 : weight < 85 ? 3 : 4;
      std::vector<std::string> texts;
      for (int i = 0; i < lines; i++) {
        size_t width = 20 + r.Below(28);
        if (r.Chance(200)) width = r.Chance(500) ? 240 + r.Below(60) : 48 + r.Below(100);
        std::string first;
        if (i == 0) {
          std::string base = name.substr(0, name.find('.'));
          first = Format("%s v%d.%d%d - %s %s", base.c_str(), 1 + r.Below(6), r.Below(10), r.Below(10),
                         r.Pick(Adjectives), r.Pick(Nouns));
        }
        texts.push_back(Description(r, first, width));
      }
      if (planted) {
        // At the start of a text: always inside the first 80 columns.
        std::string& t = texts[number % 2 ? texts.size() - 1 : 0];
        t = std::string(rareForms[number % 3]) + " " + t;
        counts.rareLines++;
      }

      if (!last && !planted && r.Chance(10)) {
        // A bare name: no size, date or description on the line.
        l.Line(name);
        counts.bare++;
      } else if (!last && !planted && r.Chance(100)) {
        l.Line(Format("%-12s %8d  %02d-%02d-%02d", name.c_str(), 100 + r.Below(900000), 1 + r.Below(12),
                      1 + r.Below(28), (85 + r.Below(21)) % 100));
        counts.noDescription++;
        texts.clear();
      } else {
        // Sizes from 100 bytes to some 55 MB, about evenly over the magnitudes.
        int digits = r.Below(6);
        long long size = 1;
        for (int i = 0; i < digits + 2; i++) size *= 10;
        size += static_cast<long long>(r.Next() % static_cast<uint64_t>(size * 9));
        if (size > 55000000) size = 55000000 - r.Below(1000000);
        l.Line(Format("%-12s %8lld  %02d-%02d-%02d  ", name.c_str(), size, 1 + r.Below(12), 1 + r.Below(28),
                      (85 + r.Below(21)) % 100) + texts[0]);
        texts.erase(texts.begin());
      }
      counts.entries++;
      for (const std::string& t : texts) l.Line(continuation + t);
      counts.continuations += texts.size();
    }
    WriteFile(path, l.text);
    counts.bytes += l.text.size();
    if (index && std::fwrite(l.records.data(), 1, l.records.size(), index) != l.records.size())
      Fail("cannot write the reference index");
  }
  if (index && std::fclose(index) != 0) Fail("cannot write the reference index");
  WriteFile(o.out + "/VOLUMES.LST", volumeList);
  std::string summary = Format(
      "volumes %d\nentries per volume %d\nseed %llu\nlisting bytes %llu\nlines %llu\nentry lines %llu\n"
      "bare entry lines %llu\nentries without a description %llu\ncontinuation lines %llu\n"
      "heading lines %llu\nempty lines %llu\nlines over 80 columns %llu\nindex records %llu\n"
      "rare text %s in %llu lines\nlast name %s\n",
      o.volumes, o.entries, static_cast<unsigned long long>(o.seed),
      static_cast<unsigned long long>(counts.bytes), static_cast<unsigned long long>(counts.lines),
      static_cast<unsigned long long>(counts.entries), static_cast<unsigned long long>(counts.bare),
      static_cast<unsigned long long>(counts.noDescription), static_cast<unsigned long long>(counts.continuations),
      static_cast<unsigned long long>(counts.headings), static_cast<unsigned long long>(counts.blanks),
      static_cast<unsigned long long>(counts.longLines), static_cast<unsigned long long>(counts.records), RareText,
      static_cast<unsigned long long>(counts.rareLines), LastName);
  WriteFile(o.out + "/LIBRARY.TXT", summary);
  std::fputs(summary.c_str(), stdout);
  return 0;
}
