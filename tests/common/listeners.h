// Sockets the tests listen on: a Unix socket in the test's own folder, where
// a door started elsewhere (a tmux pane) connects for its caller's line, and
// a TCP port the system hands out.
#pragma once

#include <string>

// Listens on a new Unix socket at path for one connection; -1 when it cannot.
int ListenOnUnixSocket(const std::string& path);
// Waits up to timeoutMs for a connection and takes it; -1 when none came.
int AcceptWithin(int listener, int timeoutMs);
// Listens on a TCP port of the loopback address that the system hands out;
// the listener, its port in port, or -1 when it cannot.
int ListenOnLoopback(int& port);
// A TCP port on the loopback address that was free a moment ago: bound with
// port 0, read back and let go. 0 when the system gave none.
int FreeTcpPort();
