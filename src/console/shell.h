// The sysop's shell on the node's terminal during a call, and keyboard input
// taken from a file the sysop names.
#pragma once

// F5: runs the command interpreter on the sysop's terminal and comes back to
// the call; the caller is told before and after. Without a sysop terminal it
// only says on the local screen why nothing runs.
void SysopShell();
// Alt-I: turns input from a file off when it is on; otherwise asks the sysop,
// on the local screen and keyboard only, for a file name and turns input from
// that file on when it can be opened.
void InputFromFile();
