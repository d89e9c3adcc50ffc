// Library benchmarks, each run by the door program under test as a caller or
// sysop meets it, against peer programs on the same files; alternating runs
// after a warm-up, medians compared as ratios:
//
//   "/NDX" index build           against a plain read of every listing and a
//                                write of an index-sized file (the floor), cat
//                                of the listings, and mawk applying the index
//                                rule (ndx.awk); goal 1.5 times the floor
//   text search, rare and common against grep -F -i (-c for the rare term,
//                                -h for the common one) into an equal socket
//                                read by the same reader; goal 1.0
//   look-up of a missing name    against grep -c on the index; goal 1.0
//
// The searches and the look-up are typed by a caller on a socket line (fd:5)
// with colour, who reads as fast as it can; the search is timed from the
// Enter after the text to the flag prompt after the last line. Each door run
// must end at its prompt and quit normally, and what it showed is checked
// (the index against the reference, the search's matching lines against the
// listings, every timed run's bytes against the checked one). Peak memory is
// each door run's own (wait4 of a forked child), goal under 64 MB.
//
// Usage: bench_library LIBDIR BOARD [RUNS]
//   LIBDIR made by mklibrary (tools/mklibrary.cpp); BOARD made by tools/mkboard.py with the
//   library's volume list and reference index. The door is KORVA_DOOR, or
//   the korva beside this program; the awk peer's script KORVA_NDX_AWK
//   (bench/ndx.awk).
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <map>

#include "caller.h"

namespace {

constexpr const char* RareText = "XYZZY";
constexpr const char* CommonText = "VGA";
constexpr const char* MissingName = "NOSUCHNAME.QQ";
constexpr long MemoryGoalKb = 64 * 1024;
constexpr double Timeout = 600;
constexpr size_t LineLimit = 80;  // the search looks at the first 80 columns of a line

struct Setup {
  std::string door, floorProgram, awkScript;
  std::string lib, board, list, reference;
  std::vector<std::string> listings;
  std::string handedPcbSys;  // PCBOARD.SYS as the board hands it over
};

Setup setup;

// What one run took: milliseconds, the program's peak memory, bytes shown.
struct Run {
  double ms = 0;
  long maxRssKb = 0;
  long long bytes = 0;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_library: %s\n", why.c_str());
  std::exit(1);
}

std::string Beside(const std::string& program, const std::string& name) {
  size_t slash = program.rfind('/');
  return (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/" + name;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail("cannot write " + path);
}

std::vector<std::string> ListingNames(const std::string& volumeList) {
  std::vector<std::string> names;
  std::istringstream in(caller::ReadFile(volumeList));
  std::string lineText;
  for (int i = 0; std::getline(in, lineText); i++) {
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    if (i % 2 == 1) names.push_back(lineText);
  }
  return names;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Compared in pieces: this process stays small.
bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
  }
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Lines of the listings whose first 80 columns hold the text in any case: the
// lines the search must show with it. Lines end at CR, LF or CR LF; Ctrl-Z
// ends a listing.
long long MatchingListingLines(const std::string& text) {
  long long count = 0;
  for (const std::string& name : setup.listings) {
    std::string listing = caller::ReadFile(name);
    size_t stop = std::min(listing.find('\x1a'), listing.size());
    size_t start = 0;
    while (start < stop) {
      size_t end = std::min(listing.find_first_of("\r\n", start), stop);
      std::string line = listing.substr(start, std::min(end - start, LineLimit));
      if (Upper(line).find(text) != std::string::npos) count++;
      start = end + 1;
      if (end < stop && listing[end] == '\r' && start < stop && listing[start] == '\n') start++;
    }
  }
  return count;
}

// Lines of what a caller received that hold the text in any case, colour
// codes (Esc [ ... letter) left out; all lines received into lines.
long long MatchingShownLines(const std::string& copyFile, const std::string& text, long long& lines) {
  std::ifstream in(copyFile, std::ios::binary);
  std::string line;
  long long count = 0;
  lines = 0;
  while (std::getline(in, line)) {
    lines++;
    std::string plain;
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        i += 2;
        while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) i++;
        continue;
      }
      plain += line[i];
    }
    if (Upper(plain).find(text) != std::string::npos) count++;
  }
  return count;
}

// A call: the door on a socket line with a caller who types and reads.
struct Call {
  pid_t pid = -1;
  caller::Reader line;
};

void Expect(Call& call, const std::string& marker) {
  if (!caller::ReadUntil(call.line, marker, Timeout)) {
    kill(call.pid, SIGKILL);
    caller::WaitProgram(call.pid);
    Fail("the door never showed \"" + marker + "\"" + (call.line.closed ? " (it closed the line)" : ""));
  }
}

void Type(Call& call, const std::string& keys) {
  if (!caller::Send(call.line, keys)) Fail("could not type to the door");
}

Call StartCall() {
  WriteFile(setup.board + "/pcb/PCBOARD.SYS", setup.handedPcbSys);
  int sv[2];
  caller::MakeLine(sv);
  pid_t pid = caller::StartProgram({setup.door, "korva.cfg", setup.board + "/pcb", "-"}, -1, sv[1]);
  close(sv[1]);
  Call call;
  call.pid = pid;
  call.line.fd = sv[0];
  Expect(call, "Selection: ");
  return call;
}

// The caller quits at the main menu: the door must be at its prompt and end
// normally. Returns its peak memory.
long EndCall(Call& call) {
  Expect(call, "Selection: ");
  Type(call, "Q");
  Expect(call, "");
  close(call.line.fd);
  caller::Ended e = caller::WaitProgram(call.pid);
  if (!caller::EndedWell(e)) Fail("the door did not end normally after Q (status " + std::to_string(e.status) + ")");
  return e.maxRssKb;
}

// A program writing into a socket read as fast as possible (or, with
// outFile, into a fresh file; or nowhere), timed from its start to its end.
Run PeerRun(const std::vector<std::string>& args, bool toSocket, const std::string& outFile = "",
            int mostStatus = 1) {
  Run run;
  double start = caller::Now();
  int sv[2] = {-1, -1};
  int out = -1;
  if (toSocket) {
    caller::MakeLine(sv);
    out = sv[1];
  } else if (!outFile.empty()) {
    unlink(outFile.c_str());
    out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) Fail("cannot write " + outFile);
  }
  pid_t pid = caller::StartProgram(args, out, -1);
  if (out >= 0) close(out);
  if (toSocket) {
    caller::Reader reader;
    reader.fd = sv[0];
    caller::ReadUntil(reader, "", Timeout);
    close(sv[0]);
    run.bytes = reader.total;
  }
  caller::Ended e = caller::WaitProgram(pid);
  run.ms = (caller::Now() - start) * 1000;
  run.maxRssKb = e.maxRssKb;
  // grep ends with 1 when it found nothing, which is no failure here.
  if (!caller::EndedWell(e, mostStatus)) Fail(args[0] + " ended with status " + std::to_string(e.status));
  return run;
}

// One contender of a comparison: the door first, then its peers.
struct Contender {
  std::string name;
  std::function<Run()> run;
};

struct Figures {
  std::vector<double> medianMs;
  long doorRssKb = 0;
  long floorRssKb = 0;  // `true` started the same way, for comparison
};

// Warm-up, then runs rounds; each round starts with another contender, so
// none always finds the cache as another left it.
Figures Measure(const std::vector<Contender>& contenders, int runs) {
  for (const Contender& c : contenders) c.run();
  std::vector<std::vector<double>> ms(contenders.size());
  Figures f;
  f.floorRssKb = PeerRun({"true"}, false).maxRssKb;
  for (int i = 0; i < runs; i++) {
    for (size_t k = 0; k < contenders.size(); k++) {
      size_t who = (k + static_cast<size_t>(i)) % contenders.size();
      Run r = contenders[who].run();
      ms[who].push_back(r.ms);
      if (who == 0) f.doorRssKb = std::max(f.doorRssKb, r.maxRssKb);
    }
  }
  for (const std::vector<double>& v : ms) f.medianMs.push_back(caller::Median(v));
  return f;
}

bool Report(const char* what, const std::vector<Contender>& contenders, const Figures& f, size_t goalPeer,
            double goal) {
  std::printf("%s\n", what);
  std::printf("  korva %9.1f ms\n", f.medianMs[0]);
  bool met = true;
  for (size_t k = 1; k < contenders.size(); k++) {
    double ratio = f.medianMs[0] / f.medianMs[k];
    std::printf("  %-5s %9.1f ms   ratio korva/%s %.2f", contenders[k].name.c_str(), f.medianMs[k],
                contenders[k].name.c_str(), ratio);
    if (k == goalPeer) {
      std::printf(" (goal <= %.1f): %s", goal, ratio <= goal ? "met" : "MISSED");
      met = ratio <= goal;
    }
    std::printf("\n");
  }
  bool memoryMet = f.doorRssKb < MemoryGoalKb;
  std::printf("  door's peak memory %ld KB (goal < %ld KB; `true` started the same way: %ld KB): %s\n",
              f.doorRssKb, MemoryGoalKb, f.floorRssKb, memoryMet ? "met" : "MISSED");
  return met && memoryMet;
}

bool IndexBuild(int runs) {
  std::string built = setup.board + "/korva-bench.ndx";
  std::string floorOut = setup.board + "/floor.ndx";
  std::string awkOut = setup.board + "/awk.ndx";
  long long size = FileSize(setup.reference);
  std::vector<std::string> catArgs = {"cat"};
  catArgs.insert(catArgs.end(), setup.listings.begin(), setup.listings.end());
  std::vector<Contender> contenders = {
      {"korva",
       [&] {
         // The door writes over the index the last run left, as it would a sysop's.
         return PeerRun({setup.door, "/NDX", built, setup.list}, false, "", 0);
       }},
      {"floor", [&] { return PeerRun({setup.floorProgram, setup.list, floorOut, std::to_string(size)}, false); }},
      {"cat", [&] { return PeerRun(catArgs, false); }},
      {"mawk", [&] { return PeerRun({"mawk", "-f", setup.awkScript, setup.list}, false, awkOut); }},
  };
  Figures f = Measure(contenders, runs);
  bool met = Report("\"/NDX\" index build", contenders, f, 1, 1.5);
  bool same = SameFiles(built, setup.reference);
  std::printf("  index equals the reference index: %s; floor and mawk wrote %lld and %lld of its %lld bytes\n",
              same ? "yes" : "NO", FileSize(floorOut), FileSize(awkOut), size);
  bool sameWork = FileSize(floorOut) == size && FileSize(awkOut) == size;
  unlink(floorOut.c_str());
  unlink(awkOut.c_str());
  return met && same && sameWork;
}

// A search typed at the main menu's T; the copy file, when given, gets what
// the caller received from the Enter after the text on.
Run DoorSearch(const std::string& text, const std::string& copyFile) {
  Call call = StartCall();
  Type(call, "T");
  Expect(call, "Enter Search Text");
  if (!copyFile.empty()) call.line.copy = std::fopen(copyFile.c_str(), "wb");
  long long before = call.line.total;
  double start = caller::Now();
  Type(call, text + " NS\r");
  Expect(call, "Filename(s) to flag:");
  Run run;
  run.ms = (caller::Now() - start) * 1000;
  run.bytes = call.line.markerEnd - before;
  if (call.line.copy) std::fclose(call.line.copy);
  call.line.copy = nullptr;
  Type(call, "\r");
  run.maxRssKb = EndCall(call);
  return run;
}

bool TextSearch(const char* text, const char* grepOption, int runs) {
  std::string copyFile = setup.board + "/search.out";
  Run checked = DoorSearch(text, copyFile);
  long long expected = MatchingListingLines(text);
  long long lines = 0;
  long long shown = MatchingShownLines(copyFile, text, lines);
  unlink(copyFile.c_str());
  std::vector<std::string> grepArgs = {"grep", "-F", "-i", grepOption, text};
  grepArgs.insert(grepArgs.end(), setup.listings.begin(), setup.listings.end());
  long long grepBytes = 0;
  bool sameBytes = true;
  std::vector<Contender> contenders = {
      {"korva",
       [&] {
         Run r = DoorSearch(text, "");
         sameBytes &= r.bytes == checked.bytes;
         return r;
       }},
      {"grep",
       [&] {
         Run r = PeerRun(grepArgs, true);
         grepBytes = r.bytes;
         return r;
       }},
  };
  Figures f = Measure(contenders, runs);
  std::string what = std::string("text search for ") + text + " (" + (expected < 1000 ? "rare" : "common") +
                     ") to a socket caller with colour, vs grep -F -i " + grepOption + " into an equal socket";
  bool met = Report(what.c_str(), contenders, f, 1, 1.0);
  // The echo of the typed text is one more line with it.
  bool whole = shown == expected + 1 && sameBytes;
  std::printf("  lines shown %lld; with %s %lld (the listings hold %lld in the first 80 columns, plus the typed text's echo): %s\n",
              lines, text, shown, expected, shown == expected + 1 ? "all" : "NOT ALL");
  std::printf("  the door sent %lld bytes in every run: %s; grep sent %lld\n", checked.bytes,
              sameBytes ? "yes" : "NO", grepBytes);
  return met && whole;
}

Run DoorLookUp(bool& notFound) {
  Call call = StartCall();
  Type(call, "D");
  Expect(call, "Filename(s) to Download:");
  double start = caller::Now();
  Type(call, std::string(MissingName) + "\r");
  Expect(call, ") not found on disk!");
  Run run;
  run.ms = (caller::Now() - start) * 1000;
  notFound = true;
  // The notice stays until the caller has read it.
  Expect(call, "Press (Enter) to continue:");
  Type(call, "\r");
  run.maxRssKb = EndCall(call);
  return run;
}

bool LookUp(int runs) {
  bool notFound = false;
  std::vector<Contender> contenders = {
      {"korva", [&] { return DoorLookUp(notFound); }},
      {"grep", [&] { return PeerRun({"grep", "-c", MissingName, setup.reference}, true); }},
  };
  Figures f = Measure(contenders, runs);
  bool met = Report("look-up of a missing name in the index (the Download prompt), vs grep -c on the index",
                    contenders, f, 1, 1.0);
  std::printf("  the door said the name was not found: %s\n", notFound ? "yes" : "NO");
  return met && notFound;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBDIR BOARD [RUNS]   (KORVA_DOOR: the door under test)\n", argv[0]);
    return 2;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = 0;
  const char* door = getenv("KORVA_DOOR");
  setup.door = door && *door ? door : Beside(self, "korva");
  setup.floorProgram = Beside(self, "bench_ndx_floor");
  const char* awkScript = getenv("KORVA_NDX_AWK");
  setup.awkScript = awkScript && *awkScript ? awkScript : "ndx.awk";
  setup.lib = argv[1];
  setup.board = argv[2];
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  setup.list = setup.lib + "/VOLUMES.LST";
  setup.reference = setup.lib + "/reference.ndx";
  setup.listings = ListingNames(setup.list);
  setup.handedPcbSys = caller::ReadFile(setup.board + "/pcb/PCBOARD.SYS");
  if (setup.listings.empty() || setup.handedPcbSys.empty()) Fail("no library or board");
  if (access(setup.door.c_str(), X_OK) != 0) Fail("no door at " + setup.door);

  // The door runs as remote_listing.sh runs it: a socket line, code page 437
  // (no terminal probe), a clock inside the caller's time.
  setenv("KORVA_COM1", "fd:5", 1);
  setenv("KORVA_CHARSET", "cp437", 1);
  setenv("KORVA_CLOCK", "2026-03-14 10:00:00", 1);
  setenv("LC_ALL", "C", 1);
  if (chdir((setup.board + "/door").c_str()) != 0) Fail("no door folder in " + setup.board);

  std::printf("door %s, library %s, %d runs each\n", setup.door.c_str(), setup.lib.c_str(), runs);
  std::fflush(stdout);
  bool allMet = true;
  allMet &= IndexBuild(runs);
  std::fflush(stdout);
  allMet &= TextSearch(RareText, "-c", runs);
  std::fflush(stdout);
  allMet &= TextSearch(CommonText, "-h", runs);
  std::fflush(stdout);
  allMet &= LookUp(runs);
  std::printf("%s\n", allMet ? "all goals met" : "some goals MISSED");
  return 0;
}
