// A program under a real terminal emulator for tests: a tmux server of its
// own runs the command in a detached pane; the pane is read back, typed into
// and resized. Every wait has a deadline and polls the pane, so a loaded
// machine only makes a test slower, never wrong.
#pragma once

#include <string>

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command);

class TmuxPane {
 public:
  // True when tmux is installed.
  static bool Available();
  TmuxPane();
  ~TmuxPane();  // ends the server and whatever still runs in it
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Starts the command (a shell command line) in a pane of the given size.
  bool Start(const std::string& command, int columns, int rows);
  // The pane's text, one line a row; with colours, SGR sequences included.
  std::string Capture(bool colours = false) const;
  // Polls the pane until it shows the text; false at the deadline.
  bool WaitForText(const std::string& text, int timeoutMs = 10000) const;
  // Polls the pane until the text has gone from it.
  bool WaitForTextGone(const std::string& text, int timeoutMs = 10000) const;
  // Polls until the program in the pane has ended.
  bool WaitForExit(int timeoutMs = 10000) const;
  // Types keys given as tmux key names ("F10 M-x Escape").
  void SendKeys(const std::string& keys) const;
  // Types text literally.
  void SendText(const std::string& text) const;
  void Resize(int columns, int rows) const;
  // The process id of the program in the pane (0 when there is none).
  int Pid() const;

 private:
  std::string tmux_;
};

// Line index of a captured pane text (0-based); empty past the end.
std::string PaneLine(const std::string& text, int index);
