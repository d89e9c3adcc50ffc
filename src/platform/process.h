// Running other programs. A child gets its three standard streams and nothing
// else of the door's, starts with default signal handling, finds the programs
// beside the door's own executable first on its PATH, and receives SIGHUP when
// the door dies. A program in a process group of its own is started under a
// small keeper (a fork of the door that runs no door code), so that a door
// killed outright still ends the whole group, whatever the program started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// Runs program with the command tail and waits for it. inFd and outFd become its
// standard input and output (-1: the null device); its standard error follows
// outFd. A tail "/c TEXT" given to a POSIX shell (any program whose name does
// not end in .com or .exe) runs "program -c TEXT"; other tails are split at
// blanks into arguments. Result: 0 ran and ended (its exit code is not
// collected), 2 program not found, 8 cannot start.
int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd);

// Whether an interpreter is a POSIX shell, which takes "/c TEXT" as -c TEXT.
bool IsPosixShell(const std::string& program);

// Standard error follows standard output unless it is given.
constexpr int FollowOutput = -2;

// The standard streams of a started program (-1: the null device).
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = FollowOutput;
  // A process group of its own, so the program and whatever it starts can be
  // ended together.
  bool ownGroup = false;
  // With ownGroup: the group is made the foreground group of the terminal
  // that is its standard input (the door's controlling terminal), so it is
  // never stopped as a background job. The door gets it back with
  // TakeTerminalBack.
  bool takeTerminal = false;
};

// Starts program as RunHostProgram does, without waiting for it. The same
// result; on 0, child is the running program (with ownGroup: its keeper,
// whose process id is the group's and whose exit code is the program's).
int StartHostProgram(const std::string& program, const std::string& tail,
                     const ChildStreams& streams, pid_t& child);
// Waits for a started program; its exit code (128 + signal when killed).
int WaitHostProgram(pid_t child);
// Looks whether a started program has ended, without waiting; its exit code
// then (128 + signal when killed).
bool HostProgramEnded(pid_t child, int& exitCode);
// A descriptor that becomes readable when the child ends (-1 where the host
// has none); the caller closes it.
int ProgramEndDescriptor(pid_t child);
// Ends a program's process group: first signal to the group, SIGKILL to
// what is left of it after graceMs; reaps the child. Its exit code.
int EndProgramGroup(pid_t child, int firstSignal, int graceMs);
// SIGKILL to every program group the door started that still runs; for the
// door's last moments.
void KillChildPrograms();
// Makes the door's own process group the foreground group of terminal again
// (after a program that took it).
void TakeTerminalBack(int terminal);
// Whether fd is a terminal whose foreground group is the door's own: its
// controlling terminal, as a board's pseudo-terminal on standard I/O is.
bool IsDoorsForegroundTerminal(int fd);

// The door's own process id, and whether a process of that id runs.
int DoorProcessId();
bool ProcessRunning(int pid);

// Run before any program starts: the caller must have everything shown so far.
void SetBeforeProgramHook(void (*hook)());

// Runs program with no arguments on the door's own standard input and output
// (and error) and waits for it. Results as RunHostProgram.
int RunOnOwnStreams(const std::string& program);

// The host path of the program a command names, found as the door's children
// find it: a bare name on the PATH with the door's own folder first, anything
// else as a door path. "" when there is no such executable file.
std::string ProgramOnChildPath(const std::string& program);

// How a watched program's run ended.
enum class WatchedEnd {
  Ended,       // by itself; exitCode says how
  Stopped,     // the watch asked for it to end (the call ended)
  TooLong,     // past its time limit
  NotStarted,  // exitCode: 2 program not found, 8 cannot start
};

struct WatchedRun {
  WatchedEnd end = WatchedEnd::NotStarted;
  int exitCode = 0;  // 128 + signal when killed
};

// Runs a program the sysop named, watched: in a process group of its own
// (ended with the door), at most limitMs of clock time (0: no limit). While it
// runs, watch(elapsedMs) is called at least once a second and whenever input
// or a signal wakes the door; it serves the line and the keys and returns
// false once the program must be ended. A program stopped or past its limit
// has its group sent SIGTERM, and SIGKILL graceMs later.
WatchedRun RunWatchedProgram(const std::string& program, const std::string& tail,
                             const ChildStreams& streams, int32_t limitMs,
                             const std::function<bool(int32_t elapsedMs)>& watch,
                             int graceMs = 5000);
