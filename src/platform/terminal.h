// The sysop terminal: when the door has a terminal of its own that is not the
// caller's line, the local screen is drawn on it (code page 437 as Unicode,
// attributes as colours) and its keys become the local keyboard. Also the
// screen dump written at exit for tests and sysops (KORVA_SCREEN_DUMP).
#pragma once

#include <string>

// Called once the caller line is known. Starts the sysop terminal when
// standard input and output are a terminal that is not the caller's line:
// raw mode, the whole screen drawn, its keys read (unless KORVA_LOCAL_KEYS
// replaces them).
void StartSysopTerminal(bool terminalIsCallerLine);
// Restores the terminal as it was; safe to call more than once.
void StopSysopTerminal();
// The same from a signal handler: async-signal-safe.
void RestoreSysopTerminalFromSignal();
bool SysopTerminalActive();

// Draws what changed on the screen: at most a few dozen times a second
// unless force is given. After a resize (SIGWINCH) the whole screen is drawn;
// a terminal smaller than 80x25 shows what fits and says so on its last row.
void RefreshSysopTerminal(bool force);
// Draws the whole screen again, as after a resize.
void RedrawSysopTerminal();
// Off: the terminal is blanked and nothing is drawn on it, while the screen
// in memory goes on changing; on again: the screen is drawn whole.
void ShowOnSysopTerminal(bool on);
// Runs program interactively on the sysop terminal: raw mode and the
// alternate screen are left first (the notice is written then) and taken
// again after, with the screen drawn whole. -1 when there is no sysop
// terminal; otherwise as RunHostProgram.
int RunOnSysopTerminal(const std::string& program, const std::string& notice);
// Sounds a bell on the sysop terminal (nothing without one).
void SysopTerminalBell();

// Writes the screen to the file named by KORVA_SCREEN_DUMP (nothing when it
// is unset): 25 lines of the 80 stored characters, then 25 lines of 160
// hexadecimal digits. Async-signal-safe once InitScreenDump has run. While
// the door runs, SIGUSR1 asks for a dump, written at the next refresh.
void InitScreenDump();
void WriteScreenDump();
