#include "app/setupcheck.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "kit/dropsettings.h"
#include "kit/dropstart.h"
#include "kit/startup.h"
#include "msgbase/msgbase.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/regularfile.h"
#include "support/mbf.h"
#include "support/strings.h"

namespace {

constexpr size_t LineLimit = 255;
// The settings files and lists --check reads whole are read up to this size.
constexpr size_t LargestTextFile = 4 * 1024 * 1024;
constexpr int IndexRecordBytes = 98;
constexpr int FirstVolumePairLine = 16;
// The lines of the board's PCBOARD.DAT the door reads files from.
constexpr int UsersLine = 29, CallerLogLine = 30, ConferenceFileLine = 31, NodeStatusLine = 41,
              MultiNodeLine = 90, NodeNumberLine = 91;
// Missing listings named one by one before the rest are counted.
constexpr int MissingShown = 5;
// Names several volumes hold, named in a note before the rest are counted.
constexpr int SharedNamesShown = 5;
// A names file's first line: SOURCE and a path.
constexpr size_t SourceLineLimit = 8192;

// The checks' findings so far and korva.cfg, which every group reads.
struct SetupCheck {
  std::vector<std::string> config;  // korva.cfg, line 1 first
  bool dropSettings = false;        // board.cfg is there, or line 3 names no board
  int checks = 0;
  int failed = 0;

  std::string Line(int n) const { return n >= 1 && n <= static_cast<int>(config.size()) ? config[n - 1] : ""; }
  // Whether the door also starts from a PCBoard board's own files. A door
  // folder with an empty line 3 starts only from drop files, which bring
  // board files of their own: lines 3, 4 and 12 go unused there.
  bool PcboardBoard() const { return !dropSettings || !Line(3).empty(); }
};

void Ok(SetupCheck& c, const std::string& text) {
  c.checks++;
  std::printf("ok    %s\n", text.c_str());
}

void Fault(SetupCheck& c, const std::string& text) {
  c.checks++;
  c.failed++;
  std::printf("FAIL  %s\n", text.c_str());
}

// One check: what was checked, and what is wrong with it ("" when nothing).
void Report(SetupCheck& c, const std::string& what, const std::string& problem) {
  if (problem.empty())
    Ok(c, what);
  else
    Fault(c, what + " " + problem);
}

std::string At(int line) { return "korva.cfg line " + std::to_string(line) + ": "; }

// A text file's lines as the door reads them: each ends at LF (a CR before
// it dropped), Ctrl-Z ends the file, a line is cut at 255 characters.
bool ReadLines(const std::string& name, std::vector<std::string>& lines,
               std::string* why = nullptr) {
  lines.clear();
  std::string text, problem;
  if (!ReadRegularFile(HostPath(name), LargestTextFile, text, problem)) {
    if (why != nullptr) *why = problem;
    return false;
  }
  for (const std::string& line : SplitLines(text.substr(0, text.find('\x1A'))))
    lines.push_back(Cut(line, LineLimit));
  return true;
}

bool StatOf(const std::string& name, struct stat& st) { return stat(HostPath(name).c_str(), &st) == 0; }

// What is wrong with a file the door reads (and writes, when write is set).
std::string FileProblem(const std::string& name, bool write) {
  struct stat st;
  std::string path = HostPath(name);
  if (name.empty()) return "is not named";
  if (!StatOf(name, st)) return "does not exist";
  if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
  // Reading a FIFO or a device would block the check or never end.
  if (!write && !S_ISREG(st.st_mode)) return "is " + NonRegularKind(path) + ", not a file";
  if (access(path.c_str(), R_OK) != 0) return "cannot be read";
  if (write && access(path.c_str(), W_OK) != 0) return "cannot be written";
  return "";
}

std::string FolderProblem(const std::string& name, bool write) {
  struct stat st;
  if (name.empty()) return "is not named";
  if (!StatOf(name, st)) return "does not exist";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  std::string path = HostPath(name);
  if (access(path.c_str(), R_OK | X_OK) != 0) return "cannot be read";
  if (write && access(path.c_str(), W_OK) != 0) return "cannot be written";
  return "";
}

// A folder the door writes into and clears must be a folder itself, not a
// link to one elsewhere: what it clears there would be another's.
std::string OwnFolderProblem(const std::string& name) {
  std::string path = HostPath(name);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (!name.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "is a link, not a folder of its own";
  return FolderProblem(name, true);
}

// The folder part of a DOS-style or host name ("." when it has none).
std::string FolderOf(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  if (cut == std::string::npos) return name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : ".";
  return cut == 0 ? name.substr(0, 1) : name.substr(0, cut);
}

// A screen the door shows: the file, or its graphics variant with "G" added.
std::string ScreenProblem(const std::string& name) {
  std::string problem = FileProblem(name, false);
  if (!problem.empty() && FileProblem(name + "G", false).empty()) problem.clear();
  return problem;
}

bool Older(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec < b.st_mtim.tv_sec ||
         (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec < b.st_mtim.tv_nsec);
}

// The door's folders: the board's, its own (the current folder, where it
// writes its working copies) and the restore folder.
void CheckFolders(SetupCheck& c) {
  if (c.PcboardBoard()) {
    Report(c, At(3) + "board folder " + c.Line(3), FolderProblem(c.Line(3), false));
    std::string doorDir = c.Line(4);
    std::string problem = FolderProblem(doorDir, true);
    if (problem.empty() && !SameHostFile(doorDir, ".")) {
      char here[4096];
      problem = std::string("is not the folder korva runs in (") +
                (getcwd(here, sizeof here) ? here : "?") + ")";
    }
    Report(c, At(4) + "door folder " + doorDir, problem);
  } else {
    Ok(c, At(3) + "no PCBoard board is named: starts from drop files (" + DropSettingsFile +
              ") write their own board files, so lines 3, 4 and 12 are not checked");
  }
  Report(c, At(5) + "restore folder " + c.Line(5), OwnFolderProblem(c.Line(5)));
}

// The board's hand-over files and the files PCBOARD.DAT names.
void CheckBoardFiles(SetupCheck& c) {
  if (!c.PcboardBoard()) return;
  std::string sys = DirPlusName(c.Line(3), "pcboard.sys");
  std::string dat = DirPlusName(c.Line(3), "pcboard.dat");
  // The door writes the caller's record back into PCBOARD.SYS.
  Report(c, At(3) + sys, FileProblem(sys, true));
  std::string problem = FileProblem(dat, false);
  Report(c, At(3) + dat, problem);
  std::vector<std::string> lines;
  if (!problem.empty()) return;
  if (std::string why; !ReadLines(dat, lines, &why)) {
    Fault(c, At(3) + dat + " " + why);
    return;
  }
  auto line = [&](int n) { return n <= static_cast<int>(lines.size()) ? lines[n - 1] : std::string(); };
  std::string at = At(3) + dat + " line ";

  Report(c, at + std::to_string(UsersLine) + ": users file " + line(UsersLine), FileProblem(line(UsersLine), true));
  std::string log = line(CallerLogLine);
  if (!line(MultiNodeLine).empty() && line(MultiNodeLine)[0] == '-') {
    std::string node = line(NodeNumberLine);
    TrimRight(node);
    log += node;
  }
  // The door appends to the caller log, making it when it is not there.
  struct stat st;
  std::string logProblem;
  if (log.empty())
    logProblem = "is not named";
  else if (StatOf(log, st))
    logProblem = FileProblem(log, true);
  else if (std::string p = FolderProblem(FolderOf(log), true); !p.empty())
    logProblem = "cannot be made: its folder " + FolderOf(log) + " " + p;
  Report(c, at + std::to_string(CallerLogLine) + ": caller log " + log, logProblem);
  Report(c, at + std::to_string(ConferenceFileLine) + ": conference file " + line(ConferenceFileLine),
         FileProblem(line(ConferenceFileLine), false));
  if (!line(NodeStatusLine).empty())
    Report(c, at + std::to_string(NodeStatusLine) + ": node status file " + line(NodeStatusLine),
           FileProblem(line(NodeStatusLine), false));
}

// Screens: a named screen must be there (the door shows the file, or its
// graphics variant with "G" added); an empty line shows none.
void CheckScreens(SetupCheck& c) {
  struct Screen {
    int line;
    const char* what;
  } screens[] = {{2, "menu screen"}, {7, "request screen"}, {9, "Files menu screen"}, {11, "download screen"}};
  for (const Screen& s : screens) {
    std::string name = c.Line(s.line);
    if (name.empty()) {
      Ok(c, At(s.line) + "no " + s.what + " is named; none is shown");
      continue;
    }
    Report(c, At(s.line) + s.what + " " + name, ScreenProblem(name));
  }
}

// The tape program of line 8 and the transfer programs, found as the door's
// children find them.
void CheckPrograms(SetupCheck& c) {
  std::string command = c.Line(8);
  TrimLeft(command);
  std::string program = command.substr(0, command.find(' '));
  std::string found = ProgramOnChildPath(program);
  std::string problem;
  if (program.empty())
    problem = "is not named";
  else if (found.empty())
    problem = program.find_first_of("\\/:") == std::string::npos
                  ? "is not on the PATH or beside korva"
                  : "does not exist or cannot be run";
  Report(c, At(8) + "tape program " + program + (found.empty() || found == program ? "" : " (" + found + ")"),
         problem);
  // The volumes and catalogue korva_tape is told to read.
  std::istringstream words(command);
  std::string word;
  while (words >> word) {
    for (const char* option : {"/TAPES=", "/CATALOG="}) {
      std::string o = option;
      if (UpperCased(word.substr(0, o.size())) != o) continue;
      std::string where = word.substr(o.size());
      struct stat st;
      Report(c, At(8) + "tape program's " + o + where, StatOf(where, st) ? "" : "does not exist");
    }
  }
  found = ProgramOnChildPath("DSZ");
  Report(c, "transfer program DSZ" + (found.empty() ? "" : " (" + found + ")"),
         found.empty() ? "is not beside korva or on the PATH" : "");
  found = ProgramOnChildPath("sz");
  Report(c, "sz (lrzsz), which DSZ runs" + std::string(found.empty() ? "," : " (" + found + ")"),
         found.empty() ? "is not on the PATH (Debian package lrzsz)" : "");
}

// A volume list's listing names in order; "" when it parses, else what is wrong.
std::string ReadVolumeList(const std::string& name, std::vector<std::string>& listings) {
  listings.clear();
  std::string problem = FileProblem(name, false);
  std::vector<std::string> lines;
  if (!problem.empty()) return problem;
  if (std::string why; !ReadLines(name, lines, &why)) return why;
  for (size_t i = 0; i < lines.size(); i += 2) {
    std::string listing = i + 1 < lines.size() ? lines[i + 1] : "";
    // "/NDX" stops at a volume line with no listing after it.
    if (listing.empty())
      return "line " + std::to_string(i + 1) + ": volume \"" + Cut(lines[i], 3) + "\" has no listing line after it";
    listings.push_back(listing);
  }
  return "";
}

// One FAIL line per missing listing (the first few); true when all are there.
bool CheckListings(SetupCheck& c, const std::string& at, const std::vector<std::string>& listings) {
  int missing = 0;
  for (const std::string& listing : listings) {
    std::string problem = FileProblem(listing, false);
    if (problem.empty()) continue;
    if (++missing <= MissingShown) Fault(c, at + "listing " + listing + " " + problem);
  }
  if (missing > MissingShown)
    Fault(c, at + "and " + std::to_string(missing - MissingShown) + " more listings are missing");
  return missing == 0;
}

// A note, which fails nothing, on the names the index has on more than one
// volume: a caller who asks for one is asked which volume. The index's
// names and volumes are sorted rather than counted in a map: 15 bytes a
// record keeps the look small on a library of millions of files.
void NoteSharedNames(const std::string& index) {
  constexpr size_t NameBytes = 12, Block = 668 * IndexRecordBytes;
  using NameAndVolume = std::array<char, NameBytes + 3>;  // the name padded with blanks, upper case
  std::vector<NameAndVolume> held;
  struct stat st;
  if (StatOf(index, st)) held.reserve(static_cast<size_t>(st.st_size) / IndexRecordBytes);
  std::ifstream in(HostPath(index), std::ios::binary);
  std::vector<char> block(Block);
  while (in.read(block.data(), Block) || in.gcount() > 0) {
    size_t whole = static_cast<size_t>(in.gcount()) / IndexRecordBytes * IndexRecordBytes;
    for (size_t at = 0; at < whole; at += IndexRecordBytes) {
      const char* record = block.data() + at;
      NameAndVolume n;
      n.fill(' ');
      size_t nameLength = std::min<size_t>(static_cast<unsigned char>(record[0]), NameBytes);
      size_t volumeLength = std::min<size_t>(static_cast<unsigned char>(record[13]), 3);
      for (size_t i = 0; i < nameLength; i++)
        n[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(record[1 + i])));
      std::copy(record + 14, record + 14 + volumeLength, n.begin() + NameBytes);
      held.push_back(n);
    }
    if (whole < static_cast<size_t>(in.gcount())) break;
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  size_t shared = 0;
  std::string named;
  for (size_t i = 0; i < held.size();) {
    size_t j = i + 1;
    while (j < held.size() &&
           std::equal(held[i].begin(), held[i].begin() + NameBytes, held[j].begin()))
      j++;
    if (j - i > 1 && ++shared <= static_cast<size_t>(SharedNamesShown)) {
      std::string name(held[i].begin(), held[i].begin() + NameBytes), volumes;
      TrimRight(name);
      for (size_t k = i; k < j && k < i + 4; k++) {
        std::string volume(held[k].begin() + NameBytes, held[k].end());
        TrimRight(volume);
        volumes += (k > i ? " " : "") + volume;
      }
      if (j - i > 4) volumes += " ...";
      named += (named.empty() ? " " : ", ") + name + " (volumes " + volumes + ")";
    }
    i = j;
  }
  if (shared == 0) return;
  std::string text = std::to_string(shared) + (shared == 1 ? " name is" : " names are") +
                     " on several volumes (a caller is asked which):" + named +
                     (shared > static_cast<size_t>(SharedNamesShown) ? ", ..." : "");
  std::printf("note  %s\n", text.c_str());
}

// The volume list of line 10, its listings, and the index of line 6 built from them.
void CheckVolumes(SetupCheck& c) {
  std::string list = c.Line(10), index = c.Line(6);
  std::vector<std::string> listings;
  std::string problem = ReadVolumeList(list, listings);
  Report(c, At(10) + "volume list " + list + (problem.empty() ? ": " + std::to_string(listings.size()) + " volumes" : ""),
         problem);
  bool whole = problem.empty() && CheckListings(c, At(10) + "volume list " + list + ": ", listings);
  if (whole) Ok(c, At(10) + "every listing of " + list + " is there");

  problem = FileProblem(index, false);
  if (problem == "does not exist") problem += ": build it with korva /NDX " + index + " " + list;
  struct stat indexStat, st;
  if (problem.empty() && StatOf(index, indexStat) && indexStat.st_size % IndexRecordBytes != 0)
    problem = "is not a volume index (" + std::to_string(indexStat.st_size) + " bytes, not whole 98-byte records)";
  if (problem.empty() && whole) {
    std::vector<std::string> sources = listings;
    sources.insert(sources.begin(), list);
    for (const std::string& source : sources) {
      if (StatOf(source, st) && Older(indexStat, st)) {
        problem = "is older than " + source + ": build it again with korva /NDX " + index + " " + list;
        break;
      }
    }
  }
  Report(c, At(6) + "index " + index, problem);
  if (problem.empty()) NoteSharedNames(index);
}

// The folder korva_tape reads names files from: /CATALOG= of line 8, when
// no /TAPES= names where the volumes are instead.
std::string CatalogOfTapeCommand(const std::string& command) {
  std::istringstream words(command);
  std::string word, catalog;
  while (words >> word) {
    std::string upper = UpperCased(word);
    if (upper.rfind("/TAPES=", 0) == 0) return "";
    if (upper.rfind("/CATALOG=", 0) == 0) catalog = word.substr(9);
  }
  return catalog;
}

// What is wrong with the backup a names file points to ("" when nothing).
std::string BackupProblem(const std::string& namesFile) {
  std::string problem = FileProblem(namesFile, false);
  if (!problem.empty()) return problem;
  // korva_catalog writes the SOURCE line first.
  std::ifstream in(HostPath(namesFile), std::ios::binary);
  std::string text(SourceLineLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::string source = ReadNamesFile(text.substr(0, text.find('\n'))).source;
  if (source.empty()) return "names no backup";
  struct stat st;
  problem = StatOf(source, st) && S_ISDIR(st.st_mode) ? FolderProblem(source, false)
                                                      : FileProblem(source, false);
  return problem.empty() ? "" : "backup " + source + " " + problem;
}

// Every backup a names file of the catalogue points to is there and
// readable: the tape program restores from it.
void CheckBackups(SetupCheck& c) {
  std::string catalog = CatalogOfTapeCommand(c.Line(8));
  if (catalog.empty()) return;
  std::vector<std::string> namesFiles;
  if (DIR* d = opendir(HostPath(catalog).c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = UpperCased(e->d_name);
      if (name.size() == 10 && name.rfind("VOL", 0) == 0 && name.substr(6) == ".NAM")
        namesFiles.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(namesFiles.begin(), namesFiles.end());
  int missing = 0;
  for (const std::string& name : namesFiles) {
    std::string file = HostPath(catalog) + "/" + name, problem = BackupProblem(file);
    if (!problem.empty() && ++missing <= MissingShown)
      Fault(c, At(8) + "volume " + name.substr(3, 3) + " (" + file + "): " + problem);
  }
  if (missing > MissingShown)
    Fault(c, At(8) + "and " + std::to_string(missing - MissingShown) +
                 " more volumes' backups are missing");
  if (missing == 0 && !namesFiles.empty())
    Ok(c, At(8) + "the backups of the " + std::to_string(namesFiles.size()) + " volumes of " +
              catalog + " are there");
}

// What is wrong with a base, looked at without writing: what would keep a
// post out (the writer's own look), else an index that does not lead to the
// last message. "" when nothing is.
std::string BaseProblem(const std::string& messages, const std::string& indexName) {
  std::string cause = MessageBaseProblem(messages);
  std::ifstream base(HostPath(messages), std::ios::binary), index(HostPath(indexName), std::ios::binary);
  uint8_t header[128] = {};
  base.read(reinterpret_cast<char*>(header), sizeof header);
  int64_t high = MbfToLong(header), low = MbfToLong(header + 4), active = MbfToLong(header + 8);
  base.clear();
  base.seekg(0, std::ios::end);
  int64_t blocks = static_cast<int64_t>(base.tellg()) / 128;
  index.seekg(0, std::ios::end);
  int64_t records = static_cast<int64_t>(index.tellg()) / 4;
  std::string counters = "(high " + std::to_string(high) + ", low " + std::to_string(low) + ", active " +
                         std::to_string(active) + ", " + std::to_string(records) + " index records)";
  if (!cause.empty()) return "would keep a volume request out: " + cause + " " + counters;
  if (high < low || high - low >= records) return "";
  // The last message's index record leads to its header block.
  uint8_t bytes[4] = {}, message[128] = {};
  index.clear();
  index.seekg((high - low) * 4);
  index.read(reinterpret_cast<char*>(bytes), 4);
  int64_t block = MbfToLong(bytes);
  base.seekg((block - 1) * 128);
  if (block < 2 || block > blocks || !base.read(reinterpret_cast<char*>(message), sizeof message) ||
      MbfToLong(message + 1) != high)
    return "is damaged: its index does not lead to message " + std::to_string(high) + " " + counters;
  return "";
}

// A message base the door posts to, and its index beside it: there,
// writable, its counters agreeing with its index.
void CheckBase(SetupCheck& c, const std::string& at, const std::string& messages) {
  std::string problem = FileProblem(messages, true);
  Report(c, at + "message base " + messages, problem);
  std::string index = messages + ".ndx";
  std::string indexProblem = FileProblem(index, true);
  Report(c, at + "message index " + index, indexProblem);
  if (problem.empty() && indexProblem.empty())
    Report(c, at + "message base " + messages + " and its index", BaseProblem(messages, index));
}

// The message base of line 12's conference, found through the conference
// file that PCBOARD.DAT names: there, writable, its counters agreeing with
// its index.
void CheckMessageBase(SetupCheck& c) {
  if (!c.PcboardBoard()) return;
  int32_t conference = static_cast<uint16_t>(DigitsValue(c.Line(12)));
  std::vector<std::string> dat, conferences;
  if (!ReadLines(DirPlusName(c.Line(3), "pcboard.dat"), dat) || static_cast<int>(dat.size()) < ConferenceFileLine ||
      !ReadLines(dat[ConferenceFileLine - 1], conferences)) {
    Fault(c, At(12) + "conference " + std::to_string(conference) +
                 ": no message base (the board's conference file cannot be read)");
    return;
  }
  std::string conferenceFile = dat[ConferenceFileLine - 1];
  size_t line = 33 * static_cast<size_t>(conference) + 10;
  std::string messages = line <= conferences.size() ? conferences[line - 1] : "";
  if (messages.empty()) {
    Fault(c, At(12) + "conference " + std::to_string(conference) + " names no message file in " + conferenceFile +
                 " (line " + std::to_string(line) + ")");
    return;
  }
  CheckBase(c, At(12) + "conference " + std::to_string(conference) + ": ", messages);
}

// Each volume's own view ("/V" at the request prompt): from line 16 on, a
// screen line and a volume list line per volume.
void CheckVolumePairs(SetupCheck& c) {
  int pairs = 0;
  for (int line = FirstVolumePairLine; line <= static_cast<int>(c.config.size()); line += 2) {
    std::string screen = c.Line(line), list = c.Line(line + 1);
    if (screen.empty() && list.empty()) break;
    pairs++;
    std::string v = "volume " + std::to_string(pairs) + "'s ";
    if (!screen.empty()) Report(c, At(line) + v + "screen " + screen, ScreenProblem(screen));
    std::vector<std::string> listings;
    std::string problem = list.empty() ? "is not named" : ReadVolumeList(list, listings);
    Report(c, At(line + 1) + v + "volume list " + list, problem);
    if (problem.empty()) CheckListings(c, At(line + 1) + v + "volume list " + list + ": ", listings);
  }
  if (pairs == 0) Ok(c, At(FirstVolumePairLine) + "no volume has a view of its own");
}

// Where a board.cfg setting comes from, to start a check's line with.
std::string SetOn(const DropSettings& s, const std::string& name) {
  auto line = s.Lines.find(name);
  return std::string(DropSettingsFile) +
         (line == s.Lines.end() ? " (default)" : " line " + std::to_string(line->second)) + ": ";
}

std::string ChoiceText(Choice choice) {
  return choice == Choice::On ? "on" : choice == Choice::Off ? "off" : "auto";
}

// The caller log of drop-file starts: the node number is appended to its
// name, and the door makes it at a node's first call, so its folder must be
// writable and the logs already there must be writable.
void CheckDropCallerLog(SetupCheck& c, const DropSettings& s) {
  std::string at = SetOn(s, "caller_log");
  std::string folder = FolderOf(s.CallerLog);
  std::string problem = FolderProblem(folder, true);
  Report(c, at + "caller log " + s.CallerLog + "<node>",
         problem.empty() ? "" : "cannot be made: its folder " + folder + " " + problem);
  if (!problem.empty()) return;
  std::string base = s.CallerLog.substr(s.CallerLog.find_last_of("\\/") + 1);
  std::vector<std::string> logs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(HostPath(folder), ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
        name.find_first_not_of("0123456789", base.size()) == std::string::npos)
      logs.push_back(entry.path().string());
  }
  std::sort(logs.begin(), logs.end());
  for (const std::string& log : logs)
    if (std::string p = FileProblem(log, true); !p.empty())
      Fault(c, at + "caller log " + log + " " + p);
}

// The message base drop-file starts post requests to: made empty by the
// first start when neither it nor a non-empty index is there, else looked at
// as the PCBoard board's base is.
void CheckDropMessageBase(SetupCheck& c, const DropSettings& s) {
  std::string at = SetOn(s, "message_base");
  const std::string& messages = s.MessageBase;
  struct stat st;
  bool present = lstat(HostPath(messages).c_str(), &st) == 0;
  bool indexHolds = StatOf(messages + ".ndx", st) && st.st_size > 0;
  if (present || indexHolds) {
    CheckBase(c, at, messages);
    return;
  }
  std::string folder = FolderOf(messages);
  std::string problem = FolderProblem(folder, true);
  Report(c,
         at + "message base " + messages + " (not there yet: the first drop-file start makes it)",
         problem.empty() ? "" : "cannot be made: its folder " + folder + " " + problem);
}

// The request_command's program is there and executable; nothing is run.
void CheckRequestCommand(SetupCheck& c, const DropSettings& s) {
  if (s.RequestCommand.empty()) return;
  std::string at = SetOn(s, "request_command");
  std::string command = s.RequestCommand;
  TrimLeft(command);
  std::string program = command.substr(0, command.find(' '));
  std::string found = ProgramOnChildPath(program);
  std::string problem;
  if (found.empty())
    problem = program.find_first_of("\\/:") == std::string::npos
                  ? "is not on the PATH or beside korva"
                  : "does not exist or cannot be run";
  Report(c,
         at + "request command " + program +
             (found.empty() || found == program ? "" : " (" + found + ")"),
         problem);
}

// board.cfg, the settings of starts from drop files: every line taken, and
// the files and folders a start uses there or able to be made.
void CheckDropSettings(SetupCheck& c) {
  if (!c.dropSettings) return;
  std::string file = DropSettingsFile;
  struct stat info;
  bool present = lstat(file.c_str(), &info) == 0;
  if (!present) {
    Ok(c, file + " is not there: every setting of drop-file starts takes its default");
  } else if (std::string problem = FileProblem(file, false); !problem.empty()) {
    Fault(c, file + " " + problem);
    return;
  }
  DropSettings s;
  std::vector<SettingsProblem> problems = ReadDropSettings(file, s);
  for (const SettingsProblem& p : problems)
    Fault(c, file + (p.Line > 0 ? " line " + std::to_string(p.Line) : "") + ": " + p.What);
  if (present && problems.empty())
    Ok(c, file + ": every line taken (keyboard time-out " + std::to_string(s.KeyboardTimeout) +
              " minutes, all characters " + (s.AllCharacters ? "yes" : "no") + ", telnet " +
              ChoiceText(s.Telnet) + ", transfer escape " + ChoiceText(s.TransferEscape) +
              ", charset " + s.Charset + ")");

  // Each start writes its call's board files into a folder of its own under
  // korvatmp in the door folder.
  std::string parent = CallFoldersParent;
  std::string problem;
  struct stat st;
  if (lstat(parent.c_str(), &st) == 0)
    problem = OwnFolderProblem(parent);
  else if (std::string p = FolderProblem(".", true); !p.empty())
    problem = "cannot be made: the door folder " + p;
  Report(c, "folder " + parent + " for the calls' board files", problem);

  CheckDropCallerLog(c, s);
  CheckDropMessageBase(c, s);
  CheckRequestCommand(c, s);
  std::string at = SetOn(s, "logoff_screen");
  if (s.LogoffScreen.empty()) {
    Ok(c, at + "no log-off screen is named; none is shown");
  } else {
    Report(c, at + "log-off screen " + s.LogoffScreen, ScreenProblem(s.LogoffScreen));
  }
}

// The groups of checks, in the order they print. A further group (another
// settings file, say) is one more function here.
void (*const CheckGroups[])(SetupCheck&) = {
    CheckFolders, CheckBoardFiles,  CheckScreens,     CheckPrograms,     CheckVolumes,
    CheckBackups, CheckMessageBase, CheckVolumePairs, CheckDropSettings,
};

}  // namespace

int CheckSetup() {
  SetupCheck c;
  char here[4096];
  std::string folder = getcwd(here, sizeof here) ? here : ".";
  struct stat st;
  c.dropSettings = lstat(DropSettingsFile, &st) == 0;
  std::string why;
  if (!ReadLines("korva.cfg", c.config, &why)) {
    if (why == "does not exist")
      Fault(c, "korva.cfg is not in " + folder + " (korva --check runs in the door folder)");
    else
      Fault(c, "korva.cfg in " + folder + " " + why);
  } else {
    Ok(c, "korva.cfg in " + folder + ", " + std::to_string(c.config.size()) + " lines");
    c.dropSettings = c.dropSettings || c.Line(3).empty();
    for (auto group : CheckGroups) group(c);
  }
  if (c.failed == 0)
    std::printf("korva --check: %d checks, all ok\n", c.checks);
  else
    std::printf("korva --check: %d checks, %d failed\n", c.checks, c.failed);
  return c.failed == 0 ? 0 : 1;
}
