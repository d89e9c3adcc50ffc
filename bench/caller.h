// Caller side shared by the benchmark programs: starts a program with one end
// of a socketpair as its line (descriptor 5) or its standard output, reads
// what it sends as fast as possible, types keys, and reads its peak memory
// (wait4), CPU time and wake-ups (/proc) while it runs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace caller {

constexpr int LineFd = 5;

inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A socketpair: [0] the caller's end (close-on-exec), [1] the program's.
inline void MakeLine(int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    std::perror("socketpair");
    std::exit(2);
  }
  fcntl(sv[0], F_SETFD, FD_CLOEXEC);
}

// Starts args (looked up in PATH) by fork and exec, so that wait4 reports the
// program's own peak memory (a forked child starts with only the few pages
// this small process has touched). Standard input and error are /dev/null;
// standard output is out (-1: /dev/null); line, when given, is descriptor 5.
// No terminal: a door would take one for the sysop's screen.
inline pid_t StartProgram(const std::vector<std::string>& args, int out, int line) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(null, 2);
    if (line >= 0 && line != LineFd) dup2(line, LineFd);
    for (int fd : {null, out, line})
      if (fd > 2 && fd != LineFd) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  return pid;
}

struct Ended {
  int status = -1;
  long maxRssKb = 0;
};

inline Ended WaitProgram(pid_t pid) {
  Ended e;
  rusage usage{};
  if (wait4(pid, &e.status, 0, &usage) == pid) e.maxRssKb = usage.ru_maxrss;
  return e;
}

inline bool EndedWell(const Ended& e, int mostStatus = 0) {
  return WIFEXITED(e.status) && WEXITSTATUS(e.status) <= mostStatus;
}

// The caller's end of a line: everything read is counted (and copied to a
// file when asked); markers are looked for in what has not yet been matched.
struct Reader {
  int fd = -1;
  std::string tail;  // the end of what was read after the last marker
  long long total = 0;
  long long markerEnd = 0;  // bytes read up to the end of the last marker found
  bool closed = false;
  FILE* copy = nullptr;
};

// The buffer every read goes to (one reader at a time): mapped once and
// left out of forked children, so that it does not count in their memory.
constexpr size_t ReadSize = 1 << 20;

inline char* ReadBuffer() {
  static char* buffer = [] {
    void* map = mmap(nullptr, ReadSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
      std::perror("mmap");
      std::exit(2);
    }
    madvise(map, ReadSize, MADV_DONTFORK);
    return static_cast<char*>(map);
  }();
  return buffer;
}

// One read of what has arrived; 0 once the other side has closed the line.
inline ssize_t ReadOnce(Reader& r) {
  char* buf = ReadBuffer();
  ssize_t n = read(r.fd, buf, ReadSize);
  if (n <= 0) {
    r.closed = true;
    return 0;
  }
  r.total += n;
  if (r.copy) std::fwrite(buf, 1, static_cast<size_t>(n), r.copy);
  return n;
}

// Reads until marker has arrived (empty: until the other side closes the
// line), at most timeout seconds. False at the deadline or when the line
// closed before the marker.
inline bool ReadUntil(Reader& r, const std::string& marker, double timeout) {
  auto matched = [&]() {
    if (marker.empty()) return false;
    size_t at = r.tail.find(marker);
    if (at == std::string::npos) {
      if (r.tail.size() > marker.size()) r.tail.erase(0, r.tail.size() - marker.size());
      return false;
    }
    // A later wait for the same text needs a new one.
    r.tail.erase(0, at + marker.size());
    r.markerEnd = r.total - static_cast<long long>(r.tail.size());
    return true;
  };
  if (matched()) return true;
  double deadline = Now() + timeout;
  while (!r.closed) {
    if (Now() > deadline) return false;
    pollfd p = {r.fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = ReadOnce(r);
    if (n <= 0 || marker.empty()) continue;
    // A prompt the program then waits at is at the end of what it sent.
    size_t keep = std::min<size_t>(static_cast<size_t>(n), 1 << 16);
    r.tail.append(ReadBuffer() + n - keep, keep);
    if (matched()) return true;
  }
  return marker.empty();
}

// Types keys; "\r", "\n", "\e" and "\\" in text stand for CR, LF, Esc and a backslash.
inline std::string Keys(const std::string& text) {
  std::string keys;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      keys += text[i];
      continue;
    }
    char c = text[++i];
    keys += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 'e' ? '\x1b' : c;
  }
  return keys;
}

inline bool Send(const Reader& r, const std::string& keys) {
  return write(r.fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// What a process and its threads have used so far: CPU seconds (the
// scheduler's nanosecond count) and context switches, each one the process
// went to sleep or was put aside: every wake-up costs one.
struct Usage {
  double cpu = 0;
  long long voluntary = 0, involuntary = 0;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long long StatusField(const std::string& status, const char* name) {
  size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + std::strlen(name));
}

inline Usage UsageOf(pid_t pid) {
  Usage u;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return u;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string task = tasks + "/" + e->d_name;
    u.cpu += std::atof(ReadFile(task + "/schedstat").c_str()) / 1e9;
    std::string status = ReadFile(task + "/status");
    u.voluntary += StatusField(status, "\nvoluntary_ctxt_switches:");
    u.involuntary += StatusField(status, "\nnonvoluntary_ctxt_switches:");
  }
  closedir(dir);
  return u;
}

// True while the process runs (not ended, not a zombie).
inline bool Running(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace caller
