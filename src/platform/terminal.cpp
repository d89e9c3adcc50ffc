#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace {


// Changes are drawn at most this often unless forced.
constexpr int64_t DrawIntervalMs = 30;

constexpr char EnterScreen[] = "\x1b[?1049h\x1b[0m\x1b[H\x1b[2J";
constexpr char LeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

struct termios savedTermios;
volatile sig_atomic_t terminalActive = 0;
bool exitHookInstalled = false;

ScreenCell drawn[ScreenRows][ScreenColumns];
bool drawnValid = false;
int64_t lastDrawMs = INT64_MIN / 2;  // coarse clock: looked at per output line

char dumpPath[4096];
bool dumpPathRead = false;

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

// The cells that differ from what the terminal shows, as one string of output.
std::string DrawChanges() {
  uint32_t rows = drawnValid ? ScreenDirtyRows() : ~0u;
  std::string out;
  int atRow = 0, atColumn = 0, attr = -1;
  for (int r = 0; r < ScreenRows; ++r) {
    if (!(rows & (1u << r))) continue;
    const ScreenCell* cells = ScreenRowCells(r + 1);
    for (int c = 0; c < ScreenColumns; ++c) {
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

void StartSysopTerminal(bool terminalIsCallerLine) {
  if (terminalActive || terminalIsCallerLine) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  if (tcgetattr(STDIN_FILENO, &savedTermios) != 0) return;
  struct termios raw = savedTermios;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  terminalActive = 1;
  if (!exitHookInstalled) {
    atexit(ExitHook);
    exitHookInstalled = true;
  }
  WriteAll(STDOUT_FILENO, EnterScreen, sizeof EnterScreen - 1);
  drawnValid = false;
  if (!LocalKeysFromFile()) UseTerminalKeyboard(STDIN_FILENO);
  RefreshSysopTerminal(true);
}

void StopSysopTerminal() {
  if (!terminalActive) return;
  if (!LocalKeysFromFile()) UseTerminalKeyboard(-1);
  RestoreSysopTerminalFromSignal();
}

void RestoreSysopTerminalFromSignal() {
  if (!terminalActive) return;
  terminalActive = 0;
  WriteAll(STDOUT_FILENO, LeaveScreen, sizeof LeaveScreen - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
}

bool SysopTerminalActive() { return terminalActive != 0; }

void RefreshSysopTerminal(bool force) {
  if (!terminalActive || (!ScreenChanged() && drawnValid)) return;
  int64_t now = CoarseMs();
  if (!force && now - lastDrawMs < DrawIntervalMs) return;
  lastDrawMs = now;
  std::string out = "\x1b[?25l" + DrawChanges();
  AppendGoto(out, ScreenCursorX(), ScreenCursorY());
  out += "\x1b[?25h";
  ScreenClearDirty();
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}

void SysopTerminalBell() {
  if (terminalActive) WriteAll(STDOUT_FILENO, "\a", 1);
}

void InitScreenDump() {
  const char* path = getenv("KORVA_SCREEN_DUMP");
  dumpPath[0] = '\0';
  if (path && std::strlen(path) < sizeof dumpPath) std::strcpy(dumpPath, path);
  dumpPathRead = true;
}

void WriteScreenDump() {
  const char* path = DumpPath();
  if (!path) return;
  static char text[ScreenDumpSize];
  FormatScreenDump(text);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text, sizeof text);
  close(fd);
}
