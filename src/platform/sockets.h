// The sockets a caller's line may come as: one the board hands over by its
// descriptor number, or a connection the door makes to a port the board
// listens on. Also tells whether two descriptors reach the same file, so
// that nothing meant for the sysop is written to the caller's own line.
#pragma once

#include <string>

bool DescriptorIsOpen(int fd);
// What fd is when it cannot be a caller's line ("closed", "the null
// device", "a regular file", "a folder", "a device"); empty for a terminal,
// a pipe or a socket.
std::string NotALineKind(int fd);
bool DescriptorIsSocket(int fd);
// The socket's peer is on this machine: a loopback address or a local socket.
bool PeerIsLocal(int fd);
// Connects to "HOST:PORT" ("[::1]:2323" for IPv6), waiting at most timeoutMs.
// Returns the descriptor (close-on-exec, blocking), or -1 with the reason in
// error.
int ConnectToPort(const std::string& hostPort, int timeoutMs, std::string& error);
// Both descriptors are open on the same pipe, socket or terminal (a regular
// file, such as a log both are written to, is no line and never counts).
bool SameLine(int a, int b);
