/*
 * Drives tmux through shell commands. Each TmuxPane names its own server with -L and prefixes
 * every later command with that, and the pane is always the session "door". Start must run first;
 * Capture, the waits, SendKeys, SendText, Resize and Pid then address that session, and the
 * destructor kills the server. The waits re-run Capture or has-session every 20 ms until a
 * deadline.
 */
#include "common/tmux_pane.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>


namespace {

constexpr int PollMs = 20;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // Each quote inside the text becomes '\'' (close, escaped quote, reopen), so it's becomes
  // 'it'\''s' and reaches the command unchanged.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Polls condition every few milliseconds of real time until it holds or the deadline passes.
template <typename Condition>
bool PollUntil(Condition condition, int timeoutMs) {
  // waited counts poll intervals, not measured time. With timeoutMs 10000 the condition is tried
  // 501 times, and slow tmux commands stretch the real wait.
  for (int waited = 0; waited <= timeoutMs; waited += PollMs) {
    if (condition()) return true;
    poll(nullptr, 0, PollMs);
  }
  return false;
}

}  // namespace

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

bool TmuxPane::Available() { return system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxPane::TmuxPane() {
  static int serial = 0;
  // The process id and a per-process counter give each pane a distinct server name, so panes in
  // one test or in parallel test processes never share a server.
  tmux_ = "tmux -L korva-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + " ";
}

TmuxPane::~TmuxPane() { CommandOutput(tmux_ + "kill-server 2>/dev/null"); }

bool TmuxPane::Start(const std::string& command, int columns, int rows) {
  // -f /dev/null keeps any user tmux configuration out, and -d starts the session detached at the
  // given size.
  std::string start = tmux_ + "-f /dev/null new-session -d -s door -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows) + " " + Quoted(command);
  return system(start.c_str()) == 0;
}

std::string TmuxPane::Capture(bool colours) const {
  return CommandOutput(tmux_ + "capture-pane -p" + (colours ? " -e" : "") + " -t door 2>/dev/null");
}

bool TmuxPane::WaitForText(const std::string& text, int timeoutMs) const {
  return PollUntil([&] { return Capture().find(text) != std::string::npos; }, timeoutMs);
}

bool TmuxPane::WaitForTextGone(const std::string& text, int timeoutMs) const {
  return PollUntil([&] { return Capture().find(text) == std::string::npos; }, timeoutMs);
}

bool TmuxPane::WaitForExit(int timeoutMs) const {
  // has-session fails once the session is gone, which happens when the command in its only pane
  // has ended.
  return PollUntil([&] { return system((tmux_ + "has-session -t door 2>/dev/null").c_str()) != 0; }, timeoutMs);
}

// keys are passed unquoted so tmux reads them as key names; SendText adds -l and quoting so the
// text is typed literally.
void TmuxPane::SendKeys(const std::string& keys) const { CommandOutput(tmux_ + "send-keys -t door " + keys); }

void TmuxPane::SendText(const std::string& text) const {
  CommandOutput(tmux_ + "send-keys -t door -l " + Quoted(text));
}

void TmuxPane::Resize(int columns, int rows) const {
  CommandOutput(tmux_ + "resize-window -t door -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

int TmuxPane::Pid() const {
  std::string pid = CommandOutput(tmux_ + "display-message -p -t door '#{pane_pid}' 2>/dev/null");
  // atoi stops at the line end after the digits; empty output gives 0.
  return pid.empty() ? 0 : std::atoi(pid.c_str());
}

std::string PaneLine(const std::string& text, int index) {
  size_t start = 0;
  // Skips past index newlines; if the text has fewer, start becomes npos and the result is empty.
  // For "a\nb\n", index 1 gives "b" and index 2 gives the empty text after the last newline.
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  // On a last line without a newline, find gives npos and substr takes the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}
