// Signals that concern the caller line. SIGPIPE is ignored, so a peer that
// closed shows up as a write error; SIGHUP and SIGTERM (the board's way of
// ending a door whose caller hung up) only raise a flag that makes the line
// report no carrier, so the call ends as a lost carrier ends it. SIGXFSZ is
// ignored, so a write past a file-size limit fails like a full disk.
#pragma once

// Installed first thing at start-up; also unblocks SIGHUP and SIGTERM.
void InstallLineSignals();
bool HangUpRequested();
// The signal that asked for the hang-up (0: none).
int HangUpSignal();
void ClearHangUpRequest();
