// The caller's line for a run of the real door: a socketpair end handed over
// as fd:N or telnet:N, the door's standard input and output (pipes, a socket,
// or a pty's slave left in line-editing mode as boards hand it over), or a
// pty whose slave the door opens as a device. The door runs as
// a child process with a deadline on its end; its CPU time is measured.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/scripted_caller.h"

enum class LineKind { Fd, Telnet, StdioPipes, StdioSocket, Pty, StdioPty };

const char* LineKindName(LineKind kind);

// The descriptor number the door inherits the socket at for fd:N and telnet:N.
constexpr int HandOverFd = 5;

struct RemoteLine {
  LineKind kind = LineKind::Fd;
  std::string comSetting;  // the value of KORVA_COMn for the door
  // Descriptors the child gets: (descriptor in the parent, number in the child).
  std::vector<std::pair<int, int>> childFds;
  std::unique_ptr<ScriptedCaller> caller;
  // The door's session gets the line's terminal as its controlling terminal,
  // as a board that starts the door on a pseudo-terminal does.
  bool controllingTerminal = false;
  std::string terminalName;  // the pty slave's name, for looking at its modes
};

// Sets up both ends of a line; the caller's end is ready for keys.
RemoteLine OpenCallerLine(LineKind kind, int rows = 25);

struct DoorRun {
  pid_t pid = -1;
  int exitCode = -1;      // -1 while running, or when the door was killed
  bool timedOut = false;  // the door did not end within the deadline
  double cpuSeconds = 0;  // user + system time of the door, once it has ended
};

// Starts the binary in folder with the arguments and extra environment
// (NAME=value entries); the line's descriptors become the child's, and its
// standard error goes to stderrFile (relative to folder unless absolute).
DoorRun StartDoor(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& folder, const std::vector<std::string>& env,
                  RemoteLine& line, const std::string& stderrFile = "door.stderr");

// True once the door has ended (fills in the exit code); never waits.
bool DoorEnded(DoorRun& run);

// Waits for the door to end, at most timeoutMs; a door still running then is
// killed and reported as timed out. The caller keeps reading meanwhile.
void WaitDoor(DoorRun& run, int timeoutMs, ScriptedCaller* caller = nullptr);

// CPU seconds (user + system) the running door has used so far, from /proc.
double DoorCpuSoFar(pid_t pid);
