// Running another program and waiting for it to end.
#pragma once

#include <sys/types.h>

#include <string>

// Runs program with the command tail and waits for it. inFd and outFd become its
// standard input and output (-1: the null device); its standard error follows
// outFd. A tail "/c TEXT" given to a POSIX shell (any program whose name does
// not end in .com or .exe) runs "program -c TEXT"; other tails are split at
// blanks into arguments. The child starts with default signal handling.
// Every child finds the programs beside the door's own executable first on
// its PATH. Result: 0 ran and ended (its exit code is not collected), 2
// program not found, 8 cannot start.
int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd);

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
  // Every other descriptor of the door (the caller's line among them) is
  // closed in the child.
  bool ownStreamsOnly = false;
};

// Starts program as RunHostProgram does, without waiting for it. The same
// result; on 0, child is the running program.
int StartHostProgram(const std::string& program, const std::string& tail,
                     const ChildStreams& streams, pid_t& child);
// Waits for a started program; its exit code (128 + signal when killed).
int WaitHostProgram(pid_t child);

// Runs program with no arguments on the door's own standard input and output
// (and error) and waits for it; every other descriptor of the door is closed
// in the child. Results as RunHostProgram.
int RunOnOwnStreams(const std::string& program);

// The host path of the program a command names, found as the door's children
// find it: a bare name on the PATH with the door's own folder first, anything
// else as a door path. "" when there is no such executable file.
std::string ProgramOnChildPath(const std::string& program);
