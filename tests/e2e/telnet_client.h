// Debian's telnet as the caller: the client runs on a pty of ours and
// connects over TCP on the loopback to a listening socket; the connection's
// other end is what the door inherits as telnet:N. What the client shows its
// user arrives on the pty, and keys typed into the pty reach the door as the
// client sends them (a line at a time until the door's negotiation puts it in
// character mode).
#pragma once

#include <sys/types.h>

#include "e2e/remote_call.h"

class TelnetClient {
 public:
  static bool Available();  // Debian's telnet is installed
  TelnetClient() = default;
  ~TelnetClient();           // ends the client if it still runs
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  // Starts the client in a pty of the given size and accepts its connection;
  // the line's caller reads and types on the pty. False when it cannot.
  bool Connect(RemoteLine& line, int rows = 25);
  // Connects the client to a port something else listens on (the door's own
  // recipe with socat); the caller reads and types on the pty.
  bool ConnectTo(int port, std::unique_ptr<ScriptedCaller>& caller, int rows = 25);

 private:
  pid_t pid_ = -1;
};
