// Library benchmarks: the "/NDX" index build, the text search over every
// listing and an index look-up of a missing name, each timed against a peer
// program on the same files (cat, grep), alternating runs after a warm-up,
// medians compared as ratios. Peak memory is each child's max RSS.
//
// Usage: bench_library LIBDIR [RUNS]   (LIBDIR made by gen_library.py)
// The program runs itself as the child for each Korva operation.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/search.h"
#include "app/volindex.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/linedev.h"
#include "support/timing.h"

extern char** environ;

namespace {

constexpr const char* RareText = "XYZZY";
constexpr const char* MissingName = "NOSUCHNAME.QQ";
constexpr long MemoryGoalKb = 64 * 1024;

struct Run {
  double ms = 0;
  long maxRssKb = 0;
  std::string output;  // what the child wrote to its standard output
};

// Starts argv with stdout into a pipe (or /dev/null), feeds input to a
// socket on fd 3 when lineInput is given, and waits for it.
Run Spawn(const std::vector<std::string>& args, bool captureOutput, const std::string* lineInput) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int sock[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (captureOutput) {
    if (pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (lineInput) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sock) != 0) std::exit(1);
    posix_spawn_file_actions_addclose(&actions, sock[0]);
    posix_spawn_file_actions_adddup2(&actions, sock[1], 3);
    if (sock[1] != 3) posix_spawn_file_actions_addclose(&actions, sock[1]);
  }

  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  int readFd = -1;
  if (captureOutput) {
    close(out[1]);
    readFd = out[0];
  }
  if (lineInput) {
    close(sock[1]);
    if (write(sock[0], lineInput->data(), lineInput->size()) < 0) std::exit(1);
    readFd = sock[0];  // the caller's side: everything the door sent
  }
  if (readFd >= 0) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(readFd, buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
    close(readFd);
  }
  int status;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKb = usage.ru_maxrss;
  // grep ends with 1 when it found nothing, which is no failure here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "%s ended with status %d\n", args[0].c_str(), status);
    std::exit(1);
  }
  if (captureOutput && lineInput) close(out[0]);
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compared in pieces: this process stays small, since every child it starts
// reports at least its size as max RSS.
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

std::vector<std::string> ListingNames(const std::string& volumeList) {
  std::vector<std::string> names;
  std::istringstream in(ReadWhole(volumeList));
  std::string lineText;
  for (int i = 0; std::getline(in, lineText); i++) {
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    if (i % 2 == 1) names.push_back(lineText);
  }
  return names;
}

struct Comparison {
  const char* what;
  double goal;                 // most Korva may take, as a multiple of the peer
  std::function<Run()> korva;
  std::function<Run()> peer;
  const char* peerName;
};

bool Compare(const Comparison& c, int runs) {
  c.korva();  // warm-up, page cache included
  c.peer();
  std::vector<double> korvaMs, peerMs;
  long korvaRss = 0, peerRss = 0;
  for (int i = 0; i < runs; i++) {
    // Who goes first alternates, so neither always finds the other's cache.
    Run k, p;
    if (i % 2 == 0) {
      k = c.korva();
      p = c.peer();
    } else {
      p = c.peer();
      k = c.korva();
    }
    korvaMs.push_back(k.ms);
    peerMs.push_back(p.ms);
    korvaRss = std::max(korvaRss, k.maxRssKb);
    peerRss = std::max(peerRss, p.maxRssKb);
  }
  double ratio = Median(korvaMs) / Median(peerMs);
  bool ok = ratio <= c.goal && korvaRss < MemoryGoalKb;
  std::printf("%s\n", c.what);
  std::printf("  korva %8.1f ms   %s %8.1f ms   ratio %.2f (goal <= %.1f) %s\n",
              Median(korvaMs), c.peerName, Median(peerMs), ratio, c.goal,
              ratio <= c.goal ? "met" : "MISSED");
  // A child's max RSS starts at the size of the process that started it.
  std::printf("  max RSS (floor: this program's own) korva %ld KB, %s %ld KB (goal < %ld KB) %s\n",
              korvaRss, c.peerName, peerRss, MemoryGoalKb, korvaRss < MemoryGoalKb ? "met" : "MISSED");
  return ok;
}

// Child operations, run in a process of their own.

int ChildIndex(const std::string& index, const std::string& list) {
  door.Args = {"/NDX", index, list};
  BuildIndex();
  return 0;
}

int ChildFind(const std::string& index, const std::string& name) {
  IndexRecord record;
  bool found = FindIndexEntry(index, name, record);
  std::printf("%d\n", found ? 1 : 0);
  return 0;
}

// A remote caller on fd 3 types the text with " NS" (non-stop) and Enter at
// the flag prompt; the output goes back over the socket.
int ChildSearch(const std::string& list) {
  std::unique_ptr<LineDevice> line = OpenLineDevice("fd:3");
  if (!line) return 3;
  SetCallerLine(std::move(line));
  door.LocalMode = false;
  door.PcbSys[0] = ' ';  // no local display: the sysop's screen is not the point here
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, static_cast<int16_t>(MinutesOfDay()));
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 600);
  door.Config.VolumeListFile = list;
  TextSearch();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "child-index") == 0 && argc == 4)
    return ChildIndex(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "child-find") == 0 && argc == 4)
    return ChildFind(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "child-search") == 0 && argc == 3)
    return ChildSearch(argv[2]);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBDIR [RUNS]\n", argv[0]);
    return 2;
  }
  std::string lib = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string self = "/proc/self/exe";
  char selfPath[4096];
  ssize_t n = readlink(self.c_str(), selfPath, sizeof selfPath - 1);
  if (n <= 0) return 1;
  selfPath[n] = 0;
  self = selfPath;

  std::string list = lib + "/VOLUMES.LST";
  std::string reference = lib + "/reference.ndx";
  std::string built = lib + "/korva-bench.ndx";
  std::vector<std::string> listings = ListingNames(list);

  bool allMet = true;

  std::vector<std::string> catArgs = {"/bin/cat"};
  catArgs.insert(catArgs.end(), listings.begin(), listings.end());
  allMet &= Compare({"\"/NDX\" index build vs cat of all listings", 3.0,
                     [&] { return Spawn({self, "child-index", built, list}, false, nullptr); },
                     [&] { return Spawn(catArgs, false, nullptr); }, "cat"},
                    runs);
  bool same = SameFiles(built, reference);
  std::printf("  index equals the reference index: %s\n", same ? "yes" : "NO");
  allMet &= same;

  std::vector<std::string> grepArgs = {"/usr/bin/env", "LC_ALL=C", "grep", "-F", "-i", "-c", RareText};
  grepArgs.insert(grepArgs.end(), listings.begin(), listings.end());
  std::string keys = std::string(RareText) + " NS\r\r";
  size_t shown = 0;
  allMet &= Compare({"text search for a rare text vs grep -F -i -c", 2.0,
                     [&] {
                       Run r = Spawn({self, "child-search", list}, false, &keys);
                       std::string upper = r.output;
                       for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                       shown = 0;
                       for (size_t at = upper.find(RareText); at != std::string::npos;
                            at = upper.find(RareText, at + 1))
                         shown++;
                       return r;
                     },
                     [&] { return Spawn(grepArgs, true, nullptr); }, "grep"},
                    runs);
  std::printf("  lines with %s sent to the caller: %zu (the echo of the typed text included)\n",
              RareText, shown);

  allMet &= Compare({"index look-up of a missing name vs grep -c", 2.0,
                     [&] { return Spawn({self, "child-find", reference, MissingName}, true, nullptr); },
                     [&] {
                       return Spawn({"/usr/bin/env", "LC_ALL=C", "grep", "-c", MissingName, reference},
                                    true, nullptr);
                     },
                     "grep"},
                    runs);
  std::printf("%s\n", allMet ? "all goals met" : "some goals MISSED");
  return 0;
}
