// A scripted caller on the far end of the door's line: a socketpair end, a pty
// master or the pipes of the door's standard input and output. It sends keys,
// waits with a deadline until a text has arrived, and feeds everything it
// receives to a CallerTerminal. With telnet on it is a minimal telnet peer:
// commands from the door are removed, a doubled 0xFF arrives as one byte, and
// a 0xFF key is sent doubled. Nothing here waits without a deadline, so a hung
// door fails a test instead of hanging it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "e2e/caller_terminal.h"

class ScriptedCaller {
 public:
  // Takes over the descriptors (one descriptor may serve both directions).
  ScriptedCaller(int readFd, int writeFd, bool telnet = false, int rows = 25);
  ~ScriptedCaller();
  ScriptedCaller(const ScriptedCaller&) = delete;
  ScriptedCaller& operator=(const ScriptedCaller&) = delete;

  // Sends keys as typed (in telnet mode a 0xFF key goes out doubled). Reads
  // what arrives meanwhile, so a door blocked on output cannot deadlock us.
  // False when the door has gone or the deadline passed.
  bool Send(const std::string& keys, int timeoutMs = 5000);
  // Sends bytes exactly as given (telnet commands, raw bursts).
  bool SendRaw(const std::string& bytes, int timeoutMs = 5000);

  // Waits until the text has arrived after the last text waited for; on success
  // the next wait searches on from the end of this one.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // Reads what arrives until the door closes its end; false at the deadline.
  bool WaitForHangUp(int timeoutMs = 10000);
  // Reads whatever arrives during ms milliseconds, or until the line closes.
  void ReadFor(int ms);
  // Reads what is there now, without waiting.
  void ReadAvailable();
  // Reads once, at most most bytes, waiting at most ms: a caller that reads
  // slowly. Returns the bytes read.
  size_t ReadUpTo(size_t most, int ms);

  // Received bytes as the caller sees them (telnet commands removed).
  const std::string& Received() const { return received_; }
  // Received bytes from the point the next WaitFor starts searching.
  std::string Unmatched() const { return received_.substr(matched_); }
  // Every byte the door sent, as it came on the line.
  const std::string& RawReceived() const { return raw_; }
  // Telnet commands from the door (IAC sequences as received, one after another).
  const std::string& TelnetCommands() const { return commands_; }
  const CallerTerminal& Screen() const { return screen_; }
  // When the received byte at offset arrived (MonotonicMs); -1 if it has not.
  long long ArrivalMs(size_t offset) const;
  bool HungUp() const { return eof_; }
  // The line is open on our side and the door has not hung up.
  bool Reading() const { return readFd_ >= 0 && !eof_; }

  // Puts a terminal of this kind in place, before anything has arrived;
  // with answers on it answers the door's cursor position requests.
  void UseTerminal(TerminalKind kind, bool answersCursorReports);

  // Hangs up: closes the caller's ends.
  void Close();

  // Runs a program on the caller's side that takes a file transfer (rz, rb,
  // rx: argv, started in folder) until it ends. What the door sends after the
  // last text waited for, and all that arrives meanwhile, goes to its input
  // (still counted as received); its output goes to the door, 0xFF doubled
  // on a telnet line. With hangUpAfter, the caller hangs up once that many
  // bytes have arrived, ending the program. Result: its exit code; -1 when
  // the deadline passed, -2 after hanging up.
  int RunReceiver(const std::vector<std::string>& argv, const std::string& folder,
                  int timeoutMs = 30000, size_t hangUpAfter = 0);

 private:
  bool Write(const std::string& bytes, int timeoutMs);
  // Reads once, waiting at most ms; false when nothing came.
  bool ReadOnce(int ms, size_t most = 65536);
  void Take(const char* data, size_t n);

  int readFd_, writeFd_;
  bool telnet_;
  int rows_;
  CallerTerminal screen_;
  std::string received_, raw_, commands_;
  size_t matched_ = 0;
  std::vector<std::pair<size_t, long long>> arrivals_;  // (received size after a read, time)
  bool eof_ = false;
  enum class Tn { Data, Iac, Option, Sub, SubIac } tn_ = Tn::Data;
};

// Milliseconds of a monotonic clock, for deadlines.
long long MonotonicMs();
