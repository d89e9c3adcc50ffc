/*
 * Draws the door's 80x25 in-memory screen on the sysop's own terminal and restores that terminal
 * afterwards. StartSysopTerminal saves the terminal settings, switches to raw mode and installs a
 * resize handler and an exit hook. Each RefreshSysopTerminal then sends only the cells that differ
 * from the copy in drawn, limited by a minimum interval. Signal handlers only set flags and wake
 * the wait, and the next refresh acts on them. RunOnSysopTerminal briefly gives the terminal back
 * to another program, and the dump file is written on request.
 */
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace {


// Changes are drawn at most this often unless forced.
constexpr int64_t DrawIntervalMs = 30;

// Switches to the alternate screen, resets attributes and clears it; LeaveScreen undoes this and
// shows the cursor again.
constexpr char EnterScreen[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// savedTermios is what StopSysopTerminal and RunOnSysopTerminal restore; rawTermios is what
// RunOnSysopTerminal sets again afterwards.
struct termios savedTermios;
struct termios rawTermios;
// These are sig_atomic_t because signal handlers and the async-signal-safe restore read or write
// them.
volatile sig_atomic_t terminalActive = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t dumpRequested = 0;
bool exitHookInstalled = false;
bool drawing = true;  // the sysop has the local display on

// What the terminal is known to show; it only counts while drawnValid is true, and a whole draw
// clears it.
ScreenCell drawn[ScreenRows][ScreenColumns];
bool drawnValid = false;
int64_t lastDrawMs = INT64_MIN / 2;  // coarse clock: looked at per output line

// The terminal's size, and the part of the 80x25 screen it shows. A terminal
// smaller than the screen shows its top left corner and keeps its last row
// for a notice that says so.
int terminalColumns = ScreenColumns, terminalRows = ScreenRows;
// For example, an 80x24 terminal gets shownColumns 80 and shownRows 23, and its row 24 holds the
// notice.
int shownColumns = ScreenColumns, shownRows = ScreenRows;

char dumpPath[4096];
bool dumpPathRead = false;

// Retries until done. EAGAIN waits up to 100 ms for room and EINTR retries; any other error, or a
// zero write, drops the rest.
void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

// PC colour number -> ANSI colour number.
constexpr int AnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// Example: attr 0x1E has bit 3 set and colour 6, so the foreground is 90+3=93; its background 1
// maps to 44, giving ESC[0;93;44m. Bit 7 adds blink (5).
void AppendAttr(std::string& out, uint8_t attr) {
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  AppendNumber(out, ((attr & 0x08) ? 90 : 30) + AnsiColor[attr & 7]);
  out += ';';
  AppendNumber(out, 40 + AnsiColor[(attr >> 4) & 7]);
  out += 'm';
}

void AppendGoto(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

// Both are acted on at the next refresh, which the door's waits come to.
void OnResize(int) {
  resized = 1;
  WakeWaitFromSignal();
}

void OnDumpRequest(int) {
  dumpRequested = 1;
  WakeWaitFromSignal();
}

void ReadTerminalSize() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    terminalColumns = size.ws_col;
    terminalRows = size.ws_row;
  }
  // When the terminal fits the whole screen, no row is given up to the notice; otherwise the last
  // row is kept for it.
  bool whole = terminalColumns >= ScreenColumns && terminalRows >= ScreenRows;
  shownColumns = terminalColumns < ScreenColumns ? terminalColumns : ScreenColumns;
  shownRows = whole ? ScreenRows : (terminalRows - 1 < ScreenRows ? terminalRows - 1 : ScreenRows);
}

// Clears the terminal and, when it is too small, writes the notice on its
// last row; the next refresh draws every shown cell.
std::string StartWholeDraw() {
  // With drawnValid false, DrawChanges ignores the dirty-row mask and compares nothing, so every
  // shown cell is sent.
  drawnValid = false;
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  if (shownColumns == ScreenColumns && shownRows == ScreenRows) return out;
  // Short enough for a terminal of 40 columns.
  std::string notice = std::to_string(terminalColumns) + "x" + std::to_string(terminalRows) +
                       " shows part of 80x25; enlarge it";
  // Cut to the terminal's width so the notice never wraps.
  if (notice.size() > static_cast<size_t>(terminalColumns)) notice.resize(static_cast<size_t>(terminalColumns));
  AppendGoto(out, 1, terminalRows);
  out += "\x1b[0;30;47m" + notice + "\x1b[0m";
  return out;
}

// The cells that differ from what the terminal shows, as one string of output.
std::string DrawChanges() {
  // A bit for each screen row; all bits are set when the terminal's contents are unknown.
  uint32_t rows = drawnValid ? ScreenDirtyRows() : ~0u;
  std::string out;
  // attr -1 matches no cell, so the first cell always sends its colours.
  int atRow = 0, atColumn = 0, attr = -1;
  for (int r = 0; r < shownRows; ++r) {
    if (!(rows & (1u << r))) continue;
    const ScreenCell* cells = ScreenRowCells(r + 1);
    for (int c = 0; c < shownColumns; ++c) {
      const ScreenCell& cell = cells[c];
      ScreenCell& shown = drawn[r][c];
      if (drawnValid && cell.ch == shown.ch && cell.attr == shown.attr) continue;
      if (atRow != r + 1 || atColumn != c + 1) AppendGoto(out, c + 1, r + 1);
      if (cell.attr != attr) {
        AppendAttr(out, cell.attr);
        attr = cell.attr;
      }
      AppendUtf8(out, Cp437ToUnicode(cell.ch));
      shown = cell;
      atRow = r + 1;
      // The terminal's cursor moves one column past a written cell, so a run of changed neighbours
      // needs no cursor moves between them.
      atColumn = c + 2;
    }
  }
  drawnValid = true;
  return out;
}

void ExitHook() { StopSysopTerminal(); }

const char* DumpPath() {
  if (!dumpPathRead) InitScreenDump();
  return dumpPath[0] ? dumpPath : nullptr;
}

}  // namespace

// Does nothing when it is already active or when the terminal is the caller's line, so the caller
// never gets the local screen.
void StartSysopTerminal(bool terminalIsCallerLine) {
  if (terminalActive || terminalIsCallerLine) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &savedTermios) != 0) return;
  struct termios raw = savedTermios;
  cfmakeraw(&raw);
  // With VMIN 1 and VTIME 0, a read waits for at least one key.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  rawTermios = raw;
  terminalActive = 1;
  if (!exitHookInstalled) {
    atexit(ExitHook);
    exitHookInstalled = true;
  }
  struct sigaction action = {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  WriteAll(STDOUT_FILENO, EnterScreen, sizeof EnterScreen - 1);
  // The first refresh then reads the size, clears the terminal and draws every cell.
  resized = 1;
  if (!LocalKeysFromFile()) UseTerminalKeyboard(STDIN_FILENO);
  RefreshSysopTerminal(true);
}

void StopSysopTerminal() {
  if (!terminalActive) return;
  // The terminal stops being the keyboard before its settings go back.
  if (!LocalKeysFromFile()) UseTerminalKeyboard(-1);
  RestoreSysopTerminalFromSignal();
}

void RestoreSysopTerminalFromSignal() {
  if (!terminalActive) return;
  // Cleared first, so a second call (for example from the exit hook after a signal) writes
  // nothing. Only write and tcsetattr follow.
  terminalActive = 0;
  WriteAll(STDOUT_FILENO, LeaveScreen, sizeof LeaveScreen - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

bool SysopTerminalActive() { return terminalActive != 0; }

void RefreshSysopTerminal(bool force) {
  if (dumpRequested) {
    dumpRequested = 0;
    WriteScreenDump();
  }
  if (!terminalActive || !drawing) return;
  // The cursor is hidden while cells are drawn and shown again at its screen position.
  std::string out = "\x1b[?25l";
  if (resized) {
    resized = 0;
    ReadTerminalSize();
    out += StartWholeDraw();
    force = true;
  }
  // Nothing is sent when nothing changed, unless a whole draw is pending; after a resize
  // drawnValid is false, so it carries on.
  if (!ScreenChanged() && drawnValid) return;
  int64_t now = CoarseMs();
  // Without force, changes within DrawIntervalMs of the last draw wait for a later refresh; the
  // dirty marks stay until then.
  if (!force && now - lastDrawMs < DrawIntervalMs) return;
  lastDrawMs = now;
  out += DrawChanges();
  AppendGoto(out, std::min(ScreenCursorX(), shownColumns), std::min(ScreenCursorY(), shownRows));
  out += "\x1b[?25h";
  // Dirty marks are cleared only after a draw, so throttled changes are not lost.
  ScreenClearDirty();
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}

void RedrawSysopTerminal() {
  if (!terminalActive) return;
  resized = 1;
  RefreshSysopTerminal(true);
}

void ShowOnSysopTerminal(bool on) {
  if (on == drawing) return;
  drawing = on;
  if (!terminalActive) return;
  if (on) {
    RedrawSysopTerminal();
  } else {
    constexpr char Blank[] = "\x1b[0m\x1b[H\x1b[2J";
    WriteAll(STDOUT_FILENO, Blank, sizeof Blank - 1);
  }
}

// The door's own keyboard reading stops and the saved cooked settings come back before the program
// starts, so the program reads keys itself.
int RunOnSysopTerminal(const std::string& program, const std::string& notice) {
  if (!terminalActive) return -1;
  bool terminalKeys = !LocalKeysFromFile();
  if (terminalKeys) UseTerminalKeyboard(-1);
  WriteAll(STDOUT_FILENO, LeaveScreen, sizeof LeaveScreen - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
  WriteAll(STDOUT_FILENO, notice.data(), notice.size());

  // Keys that interrupt or stop the program must not end the door, which
  // shares its terminal.
  struct sigaction ignore = {}, oldInt, oldQuit, oldStop, oldTtou;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGTSTP, &ignore, &oldStop);
  // SIGTTOU is ignored as well, so tcsetpgrp below does not stop the door if the door has been
  // left in the background.
  sigaction(SIGTTOU, &ignore, &oldTtou);
  int result = RunOnOwnStreams(program);
  // A shell with job control may leave its own process group in front.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) tcsetpgrp(STDIN_FILENO, getpgrp());
  // The raw settings saved at start are put back, not made again.
  tcsetattr(STDIN_FILENO, TCSANOW, &rawTermios);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTSTP, &oldStop, nullptr);
  sigaction(SIGTTOU, &oldTtou, nullptr);

  WriteAll(STDOUT_FILENO, EnterScreen, sizeof EnterScreen - 1);
  if (terminalKeys) UseTerminalKeyboard(STDIN_FILENO);
  RedrawSysopTerminal();
  return result;
}

void SysopTerminalBell() {
  if (terminalActive) WriteAll(STDOUT_FILENO, "\a", 1);
}

void InitScreenDump() {
  const char* path = getenv("KORVA_SCREEN_DUMP");
  dumpPath[0] = '\0';
  // A path too long for the buffer counts as unset, and dumps stay off.
  if (path && std::strlen(path) < sizeof dumpPath) std::strcpy(dumpPath, path);
  dumpPathRead = true;
  if (!dumpPath[0]) return;
  struct sigaction action = {};
  action.sa_handler = OnDumpRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
}

void WriteScreenDump() {
  const char* path = DumpPath();
  if (!path) return;
  // Static, so a dump needs no allocation when it is written.
  static char text[ScreenDumpSize];
  FormatScreenDump(text);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text, sizeof text);
  close(fd);
}
