// Running another program and waiting for it to end.
#pragma once

#include <string>

// Runs program with the command tail and waits for it. inFd and outFd become its
// standard input and output (-1: the null device); its standard error follows
// outFd. A tail "/c TEXT" given to a POSIX shell (any program whose name does
// not end in .com or .exe) runs "program -c TEXT"; other tails are split at
// blanks into arguments. The child starts with default signal handling.
// Result: 0 ran and ended (its exit code is not collected), 2 program not
// found, 8 cannot start.
int RunHostProgram(const std::string& program, const std::string& tail, int inFd, int outFd);
// Runs program with no arguments on the door's own standard input and output
// (and error) and waits for it; every other descriptor of the door is closed
// in the child. Results as RunHostProgram.
int RunOnOwnStreams(const std::string& program);
