// The caller's line: a device that only moves bytes and reports modem lines.
// Kinds: "stdio" (descriptors 0 and 1), "fd:N" (an inherited socket),
// "telnet:N" (the same with the telnet byte layer) and a serial device path.
// The serial driver (drivers/serial) does all flow control on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class LineDevice {
 public:
  virtual ~LineDevice() = default;

  // Takes what has arrived, up to size bytes, without waiting (0: nothing now).
  virtual size_t Read(uint8_t* buffer, size_t size) = 0;
  // Writes without waiting; returns how many bytes were accepted. Once the
  // peer is gone every byte is accepted and dropped.
  virtual size_t Write(const uint8_t* data, size_t size) = 0;
  // False once the peer hung up, the modem dropped carrier or a hang-up
  // signal arrived.
  virtual bool Carrier() = 0;
  virtual bool Cts() { return true; }
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool /*on*/) {}
  // Descriptor to poll for input (-1: none).
  virtual int Descriptor() const { return -1; }
  // Descriptor to poll for room to write (-1: none).
  virtual int OutputDescriptor() const { return Descriptor(); }
  // The door's own standard input and output.
  virtual bool IsDoorStdio() const { return false; }
  // A serial port with a modem behind it.
  virtual bool IsSerialDevice() const { return false; }
  // While a child program uses the line its descriptors are put back to the
  // flags and terminal modes they were found in; false takes them again.
  virtual void SuspendForChild(bool /*suspend*/) {}
  // Looks for a hang-up without reading: the peer closed its end of a socket,
  // pipe or pty. For watching the line while a child program uses it.
  virtual bool PeerHungUp() { return false; }
  // Bytes written that the kernel still holds: not yet taken by the peer of
  // a socket or pipe, not yet sent by a terminal.
  virtual size_t UnsentOutput() { return 0; }
  // A program cannot talk to the caller on this line directly (telnet): its
  // bytes must pass through Read and Write.
  virtual bool NeedsRelay() const { return false; }
  // While on, every byte passes the line's byte layer unchanged apart from
  // its own escapes (a file transfer's frames hold CR NUL and CR LF).
  virtual void SetTransparent(bool /*on*/) {}
};

// Opens a line of the given kind; nullptr when it cannot be opened.
std::unique_ptr<LineDevice> OpenLineDevice(const std::string& kind);

// The current caller line (nullptr: none, as in a local call). Setting it
// registers its descriptor with the wait module.
LineDevice* CallerLine();
void SetCallerLine(std::unique_ptr<LineDevice> line);
// Run before the caller line is replaced or dropped, so that output the
// serial driver still holds for a large write goes out first.
void SetLineFlushHook(void (*flush)());

// Drops the caller line and clears a pending hang-up request.
void ResetCallerLineForTest();
