/*
 * Starts the system telnet client on a new pseudo-terminal and connects it over the loopback.
 * Connect opens a listener on a port the kernel picks, calls ConnectTo to start the client against
 * it, and waits up to 20 seconds to accept. It then hands the accepted socket to the line as
 * HandOverFd, under the setting "telnet:N". ConnectTo works alone for a port another process
 * listens on. The destructor kills and reaps the kept pid.
 */
#include "e2e/telnet_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

bool TelnetClient::Available() { return access("/usr/bin/telnet", X_OK) == 0; }

TelnetClient::~TelnetClient() {
  // A pid of -1 or 0 means no client was started, so there is nothing to kill.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool TelnetClient::ConnectTo(int port, std::unique_ptr<ScriptedCaller>& caller, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  int master = -1;
  pid_ = forkpty(&master, nullptr, nullptr, &size);
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    setenv("TERM", "ansi", 1);
    std::string portText = std::to_string(port);
    execl("/usr/bin/telnet", "telnet", "127.0.0.1", portText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Close-on-exec keeps the pty master out of programs started later, such as the door.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  caller = std::make_unique<ScriptedCaller>(master, master, false, rows);
  return true;
}

bool TelnetClient::Connect(RemoteLine& line, int rows) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding with a zero port lets the kernel choose a free one, and getsockname reads that port
  // back into address.
  bool listening = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                   listen(listener, 1) == 0 &&
                   getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  int connection = -1;
  if (listening && ConnectTo(ntohs(address.sin_port), line.caller, rows)) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) == 1) connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  close(listener);
  if (connection < 0) return false;
  line.kind = LineKind::Telnet;
  line.comSetting = "telnet:" + std::to_string(HandOverFd);
  line.childFds = {{connection, HandOverFd}};
  return true;
}
