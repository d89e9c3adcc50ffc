// Programs that talk to the caller (the file transfer): the program gets the
// caller's line itself, or, on a line it cannot use directly (telnet), a
// socket pair of its own whose bytes the door relays through the line. A
// caller who hangs up ends the program and everything it started.
#pragma once

#include <string>

class LineDevice;

struct LineProgramRun {
  int started = 8;          // as RunHostProgram: 0 ran, 2 not found, 8 cannot start
  int exitCode = -1;        // the program's exit code (128 + signal when killed)
  bool callerGone = false;  // the caller hung up while it ran
};

// Runs program with the command tail (as RunHostProgram) on the line and waits
// for it. Its standard error goes to the null device, so nothing but the
// program's own protocol reaches the caller. The line is blocking while the
// program holds it and is handed back as the door had it. A hang-up ends the
// program: SIGHUP to its process group, SIGKILL after five seconds.
LineProgramRun RunProgramOnLine(const std::string& program, const std::string& tail,
                                LineDevice& line);
