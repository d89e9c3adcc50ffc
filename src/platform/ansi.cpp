#include "platform/ansi.h"

#include <algorithm>
#include <cstring>

#include "kit/door_state.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "support/textscan.h"

namespace {

enum class ParseState : uint8_t { Text, Escape, Sequence };

constexpr int MaxParams = 16;
constexpr int MaxParamValue = 9999;

struct AnsiState {
  ParseState state = ParseState::Text;
  int params[MaxParams] = {};
  int paramCount = 0;  // parameters begun so far (a ';' begins the next one)
  uint8_t foreground = 7, background = 0;  // PC colour numbers 0..7
  bool bright = false, blink = false, reverse = false;
  uint8_t attr = 0x07;
  int savedX = 1, savedY = 1;
};

AnsiState ansi;

// ANSI colour number -> PC colour number (red and blue, yellow and cyan swap).
constexpr uint8_t PcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void UpdateAttr() {
  uint8_t fg = ansi.reverse ? ansi.background : ansi.foreground;
  uint8_t bg = ansi.reverse ? ansi.foreground : ansi.background;
  ansi.attr = static_cast<uint8_t>(fg | (ansi.bright ? 0x08 : 0) | (bg << 4) | (ansi.blink ? 0x80 : 0));
}

int Param(int index, int fallback) {
  if (index >= ansi.paramCount || ansi.params[index] == 0) return fallback;
  return ansi.params[index];
}

void LineFeed() { ScreenLineFeed(door.WindowBottom, ansi.attr); }

void SelectGraphicRendition() {
  int count = ansi.paramCount == 0 ? 1 : ansi.paramCount;
  for (int i = 0; i < count; ++i) {
    int p = i < ansi.paramCount ? ansi.params[i] : 0;
    if (p == 0) {
      ansi.foreground = 7;
      ansi.background = 0;
      ansi.bright = ansi.blink = ansi.reverse = false;
    } else if (p == 1) {
      ansi.bright = true;
    } else if (p == 5) {
      ansi.blink = true;
    } else if (p == 7) {
      ansi.reverse = true;
    } else if (p >= 30 && p <= 37) {
      ansi.foreground = PcColor[p - 30];
    } else if (p >= 40 && p <= 47) {
      ansi.background = PcColor[p - 40];
    }
  }
  UpdateAttr();
}

void RunSequence(uint8_t final) {
  int x = ScreenCursorX(), y = ScreenCursorY();
  switch (final) {
    case 'H':
    case 'f':
      ScreenSetCursor(Param(1, 1), Param(0, 1));
      break;
    case 'A':
      ScreenSetCursor(x, y - Param(0, 1));
      break;
    case 'B':
      ScreenSetCursor(x, y + Param(0, 1));
      break;
    case 'C':
      ScreenSetCursor(x + Param(0, 1), y);
      break;
    case 'D':
      ScreenSetCursor(x - Param(0, 1), y);
      break;
    case 'J':
      if (ansi.paramCount > 0 && ansi.params[0] == 2) {
        ScreenClearRect(1, 1, ScreenColumns, ScreenRows, ansi.attr);
        ScreenSetCursor(1, 1);
      }
      break;
    case 'K':
      ScreenClearRect(x, y, ScreenColumns, y, ansi.attr);
      break;
    case 's':
      ansi.savedX = x;
      ansi.savedY = y;
      break;
    case 'u':
      ScreenSetCursor(ansi.savedX, ansi.savedY);
      break;
    case 'm':
      SelectGraphicRendition();
      break;
    default:
      break;  // sequences a PC driver does not draw are swallowed whole
  }
}

void ControlOrChar(uint8_t ch) {
  int x = ScreenCursorX(), y = ScreenCursorY();
  switch (ch) {
    case 7:
      SysopTerminalBell();
      break;
    case 8:
      if (x > 1) ScreenSetCursor(x - 1, y);
      break;
    case 9:
      ScreenSetCursor(((x - 1) / 8 + 1) * 8 + 1, y);
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      ScreenCarriageReturn();
      break;
    case 27:
      ansi.state = ParseState::Escape;
      break;
    default:
      ScreenPutChar(ch, ansi.attr);
      if (x == ScreenColumns) {
        ScreenCarriageReturn();
        LineFeed();
      } else
        ScreenSetCursor(x + 1, y);
  }
}

bool IsPlain(uint8_t ch) { return ch != 7 && ch != 8 && ch != 9 && ch != 10 && ch != 13 && ch != 27; }

// The length of the leading run of plain characters.
size_t PlainRun(const uint8_t* p, size_t n) {
  return RunUntilControl(p, n, [](uint8_t ch) { return !IsPlain(ch); });
}

// Bytes inside "ESC [": parameters, then one final byte.
void SequenceByte(uint8_t ch) {
  if (ch >= '0' && ch <= '9') {
    if (ansi.paramCount == 0) ansi.paramCount = 1;
    int i = ansi.paramCount - 1;
    if (i < MaxParams) {
      int v = ansi.params[i] * 10 + (ch - '0');
      ansi.params[i] = v > MaxParamValue ? MaxParamValue : v;
    }
  } else if (ch == ';') {
    if (ansi.paramCount == 0) ansi.paramCount = 1;
    if (ansi.paramCount < MaxParams + 1) ++ansi.paramCount;
    if (ansi.paramCount <= MaxParams) ansi.params[ansi.paramCount - 1] = 0;
  } else if (ch >= 0x20 && ch <= 0x3F) {
    // private markers ('?', '=') and intermediates: accepted, not used
  } else if (ch >= 0x40 && ch <= 0x7E) {
    if (ansi.paramCount > MaxParams) ansi.paramCount = MaxParams;
    ansi.state = ParseState::Text;
    RunSequence(ch);
  } else {
    // A control or high byte breaks off the sequence and is drawn as usual.
    ansi.state = ParseState::Text;
    ControlOrChar(ch);
  }
}

// Whether the colour sequence at p (ESC [, digits and ';', m) sets every
// colour attribute whatever they were before: one of its first MaxParams
// parameters is 0, an empty one counting 0, as SelectGraphicRendition reads it.
bool ResetsColours(const uint8_t* p, const uint8_t* end) {
  int index = 0, value = 0;
  for (p += 2; p < end && *p != 'm'; ++p) {
    if (*p == ';') {
      if (index < MaxParams && value == 0) return true;
      ++index;
      value = 0;
    } else {
      value = std::min(value * 10 + (*p - '0'), MaxParamValue);
    }
  }
  return index < MaxParams && value == 0;
}

// Takes the colours of text and colour sequences that are not drawn: the
// sequences from the last one that resets the colours on.
void TakeColours(const uint8_t* begin, const uint8_t* end) {
  const uint8_t* from = begin;
  for (const uint8_t* p = end; p > begin;) {
    auto* esc = static_cast<const uint8_t*>(memrchr(begin, 27, static_cast<size_t>(p - begin)));
    if (esc == nullptr) break;
    if (ResetsColours(esc, end)) {
      from = esc;
      break;
    }
    p = esc;
  }
  while (from < end) {
    auto* esc = static_cast<const uint8_t*>(std::memchr(from, 27, static_cast<size_t>(end - from)));
    if (esc == nullptr) break;
    auto* final = static_cast<const uint8_t*>(std::memchr(esc, 'm', static_cast<size_t>(end - esc)));
    if (final == nullptr) break;
    AnsiWrite(reinterpret_cast<const char*>(esc), static_cast<size_t>(final + 1 - esc));
    from = final + 1;
  }
}

// Where the lines that stay in sight begin: the last `bottom` lines scroll
// all before them out of the window once the cursor is on its last row,
// which the lines before them bring it to. nullptr: every line may be seen.
const uint8_t* FirstLineSeen(const uint8_t* begin, const uint8_t* end, int bottom) {
  const uint8_t* tail = nullptr;
  int lineEnds = 0;
  for (const uint8_t* p = end; p > begin;) {
    auto* lf = static_cast<const uint8_t*>(memrchr(begin, '\n', static_cast<size_t>(p - begin)));
    if (lf == nullptr) return nullptr;
    if (++lineEnds == bottom + 1) {
      tail = lf + 1;
      break;
    }
    p = lf;
  }
  if (tail == nullptr) return nullptr;
  // Each line end moves the cursor a row down (a wrap only sooner).
  const uint8_t* p = begin;
  for (int rows = bottom - ScreenCursorY(); rows > 0; --rows) {
    auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(tail - p)));
    if (lf == nullptr) return nullptr;
    p = lf + 1;
  }
  return tail;
}

}  // namespace

void AnsiWriteLines(const char* data, size_t length, uint8_t lineFeedAttr, bool onlyTextAndColours) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* end = p + length;
  int bottom = door.WindowBottom;
  if (onlyTextAndColours && ansi.state == ParseState::Text && bottom >= 1 && ScreenCursorY() <= bottom) {
    if (const uint8_t* seen = FirstLineSeen(p, end, bottom)) {
      TakeColours(p, seen);
      ScreenSetCursor(1, bottom);
      p = seen;
    }
  }
  while (p < end) {
    auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) {
      AnsiWrite(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
      break;
    }
    // The line's text without its CR LF.
    AnsiWrite(reinterpret_cast<const char*>(p), static_cast<size_t>(lf - 1 - p));
    AnsiCarriageReturn();
    ScreenLineFeed(bottom, lineFeedAttr);
    p = lf + 1;
  }
}

void AnsiWrite(const char* data, size_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* end = p + length;
  while (p < end) {
    if (ansi.state == ParseState::Text) {
      if (!IsPlain(*p)) {
        ControlOrChar(*p++);
        continue;
      }
      // Runs of plain characters short of the last column go in one store;
      // the last column's character wraps the line.
      size_t room = static_cast<size_t>(ScreenColumns - ScreenCursorX());
      size_t run = PlainRun(p, std::min(room, static_cast<size_t>(end - p)));
      if (run > 0) {
        ScreenText(p, static_cast<int>(run), ansi.attr);
        p += run;
        continue;
      }
      ControlOrChar(*p++);
    } else if (ansi.state == ParseState::Escape) {
      uint8_t ch = *p++;
      if (ch == '[') {
        ansi.state = ParseState::Sequence;
        ansi.paramCount = 0;
        ansi.params[0] = 0;
      } else {
        // A lone ESC is dropped; the byte after it is taken as usual.
        ansi.state = ParseState::Text;
        ControlOrChar(ch);
      }
    } else {
      SequenceByte(*p++);
    }
  }
}

void AnsiCarriageReturn() {
  ansi.state = ParseState::Text;
  ScreenCarriageReturn();
}

uint8_t AnsiAttr() { return ansi.attr; }

void ResetAnsi() { ansi = AnsiState{}; }
