#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/wait.h"

namespace {

// How long the keeper of a group lets the group end by itself, once the door
// has died, before it kills what is left.
constexpr int KeeperGraceMs = 3000;

void (*beforeProgram)() = nullptr;

// The keepers of the program groups that run now.
std::vector<pid_t> runningGroups;

void Forget(pid_t child) {
  runningGroups.erase(std::remove(runningGroups.begin(), runningGroups.end(), child),
                      runningGroups.end());
}

bool EndsWithCase(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

std::vector<std::string> Arguments(const std::string& program, const std::string& tail) {
  std::vector<std::string> args{program};
  size_t start = tail.find_first_not_of(' ');
  if (IsPosixShell(program) && start != std::string::npos && tail.size() >= start + 2 &&
      tail[start] == '/' && (tail[start + 1] == 'c' || tail[start + 1] == 'C') &&
      (tail.size() == start + 2 || tail[start + 2] == ' ')) {
    size_t text = tail.find_first_not_of(' ', start + 2);
    args.push_back("-c");
    args.push_back(text == std::string::npos ? "" : tail.substr(text));
    return args;
  }
  std::string word;
  for (char c : tail) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  return args;
}

// The folder of the door's own executable, put first on its children's PATH so
// the programs shipped beside it (the transfer adapter) are found.
std::string ChildSearchPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/local/bin:/usr/bin:/bin";
  if (n <= 0) return path;
  std::string exe(self, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/')) + ":" + path;
}

int Exited(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void SleepMs(int ms) {
  timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// In a forked child: the three streams in place at 0, 1 and 2, and every
// other descriptor of the door closed but report (close-on-exec).
void SetUpStreams(const ChildStreams& streams, int report) {
  int in = streams.in >= 0 ? streams.in : open("/dev/null", O_RDONLY);
  int out = streams.out >= 0 ? streams.out : open("/dev/null", O_WRONLY);
  int err = streams.err == FollowOutput ? out
            : streams.err >= 0           ? streams.err
                                         : open("/dev/null", O_WRONLY);
  // Copies above the standard numbers first, so no dup2 below overwrites a
  // source that is still needed.
  in = fcntl(in, F_DUPFD_CLOEXEC, 10);
  out = fcntl(out, F_DUPFD_CLOEXEC, 10);
  err = fcntl(err, F_DUPFD_CLOEXEC, 10);
  dup2(out, 1);
  dup2(err, 2);
  dup2(in, 0);
  if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
}

// In a forked child whose streams are in place: default signal handling and
// exec. A failure goes back through report as its errno.
[[noreturn]] void ExecProgram(char* const argv[], bool searched, const std::string& searchPath,
                              int report) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setenv("PATH", searchPath.c_str(), 1);
  if (searched)
    execvp(argv[0], argv);
  else
    execv(argv[0], argv);
  int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// The keeper of a program group: it leads the group, starts the program in
// it, and ends with the program's exit code. Everything below the program
// that loses its parent comes to the keeper. When the door dies (the keeper
// gets SIGHUP then), it sends SIGHUP to the group, waits a while for the
// group to end, and then kills what is left, itself with it. While the door
// lives, signals to the group are the door's business and the keeper waits on.
[[noreturn]] void KeepGroup(char* const argv[], bool searched, const ChildStreams& streams,
                            const std::string& searchPath, int report, pid_t door) {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGHUP);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGCHLD);
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  signal(SIGCHLD, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != door) _exit(128 + SIGHUP);
  setpgid(0, 0);
  if (streams.takeTerminal && streams.in >= 0) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(streams.in, getpid());
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  SetUpStreams(streams, report);
  pid_t program = fork();
  if (program == 0) ExecProgram(argv, searched, searchPath, report);
  if (program < 0) {
    int error = EAGAIN;
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report);
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&waited, &info);
    if (sig == SIGCHLD) {
      int status = 0;
      pid_t ended;
      while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
        if (ended == program) _exit(Exited(status));
      }
    } else if (sig > 0 && getppid() != door) {
      kill(-getpid(), SIGHUP);
      for (int waitedMs = 0; waitedMs < KeeperGraceMs; waitedMs += 20) {
        pid_t ended;
        while ((ended = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        // No child left: everything the program started has ended.
        if (ended < 0 && errno == ECHILD) break;
        SleepMs(20);
      }
      kill(-getpid(), SIGKILL);
      _exit(128 + SIGHUP);
    }
  }
}

}  // namespace

bool IsPosixShell(const std::string& program) {
  return !program.empty() && !EndsWithCase(program, ".com") && !EndsWithCase(program, ".exe");
}

void SetBeforeProgramHook(void (*hook)()) { beforeProgram = hook; }

int DoorProcessId() { return getpid(); }

bool ProcessRunning(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

int StartHostProgram(const std::string& program, const std::string& tail,
                     const ChildStreams& streams, pid_t& child) {
  child = -1;
  if (program.empty()) return 2;
  // A bare name is looked up in PATH; anything with a folder or drive is a door path.
  bool searched = program.find_first_of("\\/:") == std::string::npos;
  std::string path = searched ? program : HostPath(program);
  if (!searched && access(path.c_str(), F_OK) != 0) return 2;
  if (beforeProgram) beforeProgram();

  std::vector<std::string> args = Arguments(path, tail);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string searchPath = ChildSearchPath();

  // An exec failure comes back as its errno through a pipe that a successful
  // exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return 8;
  pid_t door = getpid();
  pid_t started = fork();
  if (started < 0) {
    close(report[0]);
    close(report[1]);
    return 8;
  }
  if (started == 0) {
    if (streams.ownGroup) KeepGroup(argv.data(), searched, streams, searchPath, report[1], door);
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != door) _exit(128 + SIGHUP);
    SetUpStreams(streams, report[1]);
    ExecProgram(argv.data(), searched, searchPath, report[1]);
  }
  if (streams.ownGroup) {
    // Set here too, so the group exists before anything signals it.
    setpgid(started, started);
    runningGroups.push_back(started);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  child = started;
  if (got == sizeof error) {
    WaitHostProgram(child);
    child = -1;
    return error == ENOENT ? 2 : 8;
  }
  return 0;
}

int WaitHostProgram(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      Forget(child);
      return -1;
    }
  }
  Forget(child);
  return Exited(status);
}

bool HostProgramEnded(pid_t child, int& exitCode) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    Forget(child);
    exitCode = -1;
    return true;
  }
  if (got != child) return false;
  Forget(child);
  exitCode = Exited(status);
  return true;
}

int ProgramEndDescriptor(pid_t child) {
  return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
}

int EndProgramGroup(pid_t child, int firstSignal, int graceMs) {
  kill(-child, firstSignal);
  int exitCode = -1;
  bool reaped = false;
  for (int waited = 0; waited < graceMs; waited += 20) {
    if (!reaped) reaped = HostProgramEnded(child, exitCode);
    if (reaped && kill(-child, 0) != 0) return exitCode;
    SleepMs(20);
  }
  kill(-child, SIGKILL);
  return reaped ? exitCode : WaitHostProgram(child);
}

void KillChildPrograms() {
  std::vector<pid_t> groups = runningGroups;
  for (pid_t group : groups) {
    kill(-group, SIGKILL);
    WaitHostProgram(group);
  }
}

void TakeTerminalBack(int terminal) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  tcsetpgrp(terminal, getpgrp());
  sigaction(SIGTTOU, &old, nullptr);
}

bool IsDoorsForegroundTerminal(int fd) {
  return fd >= 0 && isatty(fd) && tcgetpgrp(fd) == getpgrp();
}

int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd) {
  pid_t child;
  int result = StartHostProgram(program, tail, ChildStreams{inFd, outFd}, child);
  if (result == 0) WaitHostProgram(child);
  return result;
}

int RunOnOwnStreams(const std::string& program) {
  pid_t child;
  int result = StartHostProgram(program, "", ChildStreams{0, 1}, child);
  if (result == 0) WaitHostProgram(child);
  return result;
}

std::string ProgramOnChildPath(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return "";
  if (program.find_first_of("\\/:") != std::string::npos) {
    std::string path = HostPath(program);
    return executable(path) ? path : "";
  }
  std::string folders = ChildSearchPath();
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string path = (folder.empty() ? "." : folder) + "/" + program;
    if (executable(path)) return path;
    start = end + 1;
  }
  return "";
}

WatchedRun RunWatchedProgram(const std::string& program, const std::string& tail,
                             const ChildStreams& streams, int32_t limitMs,
                             const std::function<bool(int32_t elapsedMs)>& watch, int graceMs) {
  constexpr int32_t DayMs = 24 * 60 * 60 * 1000;
  WatchedRun run;
  ChildStreams own = streams;
  own.ownGroup = true;
  pid_t child;
  run.exitCode = StartHostProgram(program, tail, own, child);
  if (run.exitCode != 0) return run;
  int ended = ProgramEndDescriptor(child);
  SetWaitDescriptor(WaitChild, ended);
  int32_t start = ClockMsOfDay();
  run.end = WatchedEnd::Ended;
  while (!HostProgramEnded(child, run.exitCode)) {
    // The clock of the day, across midnight.
    int32_t elapsed = ClockMsOfDay() - start;
    if (elapsed < 0) elapsed += DayMs;
    if (!watch(elapsed)) {
      run.end = WatchedEnd::Stopped;
      break;
    }
    if (limitMs > 0 && elapsed >= limitMs) {
      run.end = WatchedEnd::TooLong;
      break;
    }
    int32_t wait = 1000 - elapsed % 1000;
    if (limitMs > 0) wait = std::min(wait, limitMs - elapsed);
    WaitForInputUntil(wait);
  }
  SetWaitDescriptor(WaitChild, -1);
  if (ended >= 0) close(ended);
  if (run.end != WatchedEnd::Ended) run.exitCode = EndProgramGroup(child, SIGTERM, graceMs);
  return run;
}
