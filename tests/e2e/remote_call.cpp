/*
 * Builds the caller's end of each kind of line, starts the door as a child process with the line's
 * descriptors at fixed numbers, and collects how it ended. OpenCallerLine fills a RemoteLine with
 * the com setting, the descriptors the child gets and a ScriptedCaller on the parent's end.
 * StartDoor uses up childFds: it closes the parent's copies and clears the list, so it runs once
 * per line, after OpenCallerLine. DoorEnded and WaitDoor reap the child through RecordEnd, which
 * sets pid to -1 so that later calls return at once. DoorCpuSoFar reads a still-running child's
 * CPU time from /proc.
 */
#include "e2e/remote_call.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

const char* LineKindName(LineKind kind) {
  switch (kind) {
    case LineKind::Fd: return "fd";
    case LineKind::Telnet: return "telnet";
    case LineKind::StdioPipes: return "stdio-pipes";
    case LineKind::StdioSocket: return "stdio-socket";
    case LineKind::Pty: return "pty";
    case LineKind::StdioPty: return "stdio-pty";
  }
  // Reached only for a value outside the enum.
  return "?";
}

RemoteLine OpenCallerLine(LineKind kind, int rows) {
  RemoteLine line;
  line.kind = kind;
  int sv[2] = {-1, -1};
  switch (kind) {
    case LineKind::Fd:
    case LineKind::Telnet:
      // sv[1] goes to the child at HandOverFd and sv[0] is the caller's end for both reading and
      // writing; on failure line.caller stays null, which Start asserts on.
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return line;
      line.comSetting = std::string(kind == LineKind::Fd ? "fd:" : "telnet:") +
                        std::to_string(HandOverFd);
      line.childFds = {{sv[1], HandOverFd}};
      line.caller = std::make_unique<ScriptedCaller>(sv[0], sv[0], kind == LineKind::Telnet, rows);
      break;
    case LineKind::StdioSocket:
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return line;
      line.comSetting = "stdio";
      // One socket end becomes both standard input and output.
      line.childFds = {{sv[1], 0}, {sv[1], 1}};
      line.caller = std::make_unique<ScriptedCaller>(sv[0], sv[0], false, rows);
      break;
    case LineKind::StdioPipes: {
      int toDoor[2], fromDoor[2];
      if (pipe2(toDoor, O_CLOEXEC) != 0) return line;
      if (pipe2(fromDoor, O_CLOEXEC) != 0) return line;
      line.comSetting = "stdio";
      line.childFds = {{toDoor[0], 0}, {fromDoor[1], 1}};
      line.caller = std::make_unique<ScriptedCaller>(fromDoor[0], toDoor[1], false, rows);
      break;
    }
    case LineKind::Pty: {
      int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return line;
      // Raw from the start, so keys sent before the door sets up the port
      // are neither echoed nor translated.
      termios tio;
      if (tcgetattr(master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
      }
      // The door opens the slave itself by this name, so the child inherits no descriptor for it.
      line.comSetting = ptsname(master);
      line.caller = std::make_unique<ScriptedCaller>(master, master, false, rows);
      break;
    }
    case LineKind::StdioPty: {
      int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return line;
      int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (terminal < 0) return line;
      // Line-editing mode with echo, CR read as LF and signal keys, as a
      // board's pseudo-terminal is left.
      termios tio;
      if (tcgetattr(terminal, &tio) == 0) {
        tio.c_lflag |= ICANON | ECHO | ISIG;
        tio.c_iflag |= ICRNL;
        tio.c_oflag |= OPOST | ONLCR;
        tcsetattr(terminal, TCSANOW, &tio);
      }
      line.comSetting = "stdio";
      line.terminalName = ptsname(master);
      line.childFds = {{terminal, 0}, {terminal, 1}};
      line.caller = std::make_unique<ScriptedCaller>(master, master, false, rows);
      break;
    }
  }
  return line;
}

DoorRun StartDoor(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& folder, const std::vector<std::string>& env,
                  RemoteLine& line, const std::string& stderrFile) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KORVA_", 6) != 0) environment.push_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  // The caller's character set is fixed unless a test sets it: probing the
  // terminal would put its requests before the bytes tests expect.
  bool charsetSet = std::any_of(env.begin(), env.end(),
                                [](const std::string& e) { return e.starts_with("KORVA_CHARSET="); });
  if (!charsetSet) environment.push_back("KORVA_CHARSET=cp437");
  std::vector<char*> envp, argv;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  argStrings.insert(argStrings.begin(), binary);
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A relative name lands in folder: "door.stderr" with folder /tmp/x/door gives
  // /tmp/x/door/door.stderr.
  std::string errPath = stderrFile[0] == '/' ? stderrFile : folder + "/" + stderrFile;

  DoorRun run;
  run.pid = fork();
  if (run.pid == 0) {
    setsid();  // no controlling terminal: the door must not take the test's terminal
    // Exit codes 126 and 127 tell a bad folder apart from a failed exec.
    if (chdir(folder.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Move the line's descriptors out of the way first, so no dup2 below
    // overwrites a source that is still needed.
    std::vector<std::pair<int, int>> moved;
    for (auto [from, to] : line.childFds) moved.push_back({fcntl(from, F_DUPFD, 200), to});
    // Standard input and output the line does not supply read from /dev/null instead of the test's
    // terminal; the moved descriptors then overwrite 0 and 1 where the line supplies them.
    dup2(null, 0);
    dup2(null, 1);
    if (err >= 0) dup2(err, 2);
    for (auto [from, to] : moved) dup2(from, to);
    // Valid only because setsid left the child without a controlling terminal and fd 0 is then the
    // line's terminal.
    if (line.controllingTerminal) ioctl(0, TIOCSCTTY, 0);
    // Closes the copies at 200 and up along with everything else that is not a target; HandOverFd
    // 5, for example, stays open.
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (auto [from, to] : moved) keep = keep || fd == to;
      if (!keep) close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::set<int> doorEnds;
  // The set closes a descriptor listed twice (stdio-socket, stdio-pty) only once; with the
  // parent's copies gone, the caller sees end of file when the door exits.
  for (auto [from, to] : line.childFds) doorEnds.insert(from);
  for (int fd : doorEnds) close(fd);
  line.childFds.clear();
  return run;
}

namespace {

void RecordEnd(DoorRun& run, int status, const rusage& usage) {
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                   usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  if (run.timedOut) run.exitCode = -1;
  else if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.exitCode = 128 + WTERMSIG(status);
  run.pid = -1;
}

}  // namespace

bool DoorEnded(DoorRun& run) {
  // Covers a failed fork (-1) and a child already reaped.
  if (run.pid <= 0) return true;
  int status = 0;
  rusage usage{};
  // With WNOHANG, wait4 returns 0 while the child runs; an error also reads as still running.
  if (wait4(run.pid, &status, WNOHANG, &usage) != run.pid) return false;
  RecordEnd(run, status, usage);
  return true;
}

void WaitDoor(DoorRun& run, int timeoutMs, ScriptedCaller* caller) {
  // A timeout of 0 kills a running door at the first check.
  long long deadline = MonotonicMs() + timeoutMs;
  while (!DoorEnded(run)) {
    if (MonotonicMs() >= deadline) {
      int status = 0;
      rusage usage{};
      kill(run.pid, SIGKILL);
      wait4(run.pid, &status, 0, &usage);
      run.timedOut = true;
      RecordEnd(run, status, usage);
      break;
    }
    // Reading while waiting keeps full buffers from blocking the door's writes.
    if (caller && caller->Reading()) caller->ReadFor(20);
    else usleep(20000);
  }
  // Picks up bytes written just before the door ended.
  if (caller) caller->ReadAvailable();
}

double DoorCpuSoFar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name, which may itself hold ')' or spaces; the fields start two
  // characters later, after ") ".
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name come state (field 3) ... utime (14) and stime (15).
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // utime and stime count clock ticks: 250 ticks at 100 per second give 2.5 seconds. A process
  // whose stat can't be read gives -1.
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}
