#include "callerio/display.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "callerio/color.h"
#include "callerio/output.h"
#include "console/status.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/door_state.h"
#include "kit/doorfiles.h"
#include "kit/prompts.h"
#include "support/dosfile.h"
#include "support/strings.h"
#include "support/textscan.h"

namespace {

constexpr int NameLimit = 50;
// The file is read in large chunks; what is shown depends only on its bytes.
constexpr int ReadChunk = 128 * 1024;
constexpr size_t FlushLength = 128;
constexpr uint8_t CtrlZ = 26;
constexpr uint8_t Esc = 27;

// Looks at the carrier as last seen: a loss is found by the line end's carrier
// check, which announces it, rather than here, where it would end silently.
bool CallGone() {
  if (!door.LocalMode && !CarrierLastSeen()) door.CallEnded = true;
  return door.CallEnded;
}

// The caller's variant of a screen file: with ANSI the "G" files first, each
// in the caller's language before the default one.
std::string ChooseCandidate(const std::string& name) {
  std::string language = door.LanguageExt;
  TrimRight(language);
  std::string candidates[4];
  int count = 0;
  if (door.GraphicsMode) {
    candidates[count++] = name + "G" + language;
    candidates[count++] = name + "G";
  }
  candidates[count++] = name + language;
  candidates[count++] = name;
  for (int i = 0; i < count; i++) {
    std::string candidate = Cut(candidates[i], NameLimit);
    if (DosFileExists(candidate)) return candidate;
  }
  return "";
}

bool IsRedraw(const std::string& line) {
  return line.size() > 3 && line[0] == Esc && line[1] == '[' &&
         (line[3] == 'J' || line[2] == 'u');
}

// Shows a collected line as stored (after $-token expansion) and empties it.
void ShowCollected(std::string& line) {
  ExpandScreenMacros(line);
  if (IsRedraw(line)) {
    // The file clears the screen: let it use all 25 local rows.
    SetFullWindow();
    door.StatusLines = false;
    door.LineCount = 0;
  }
  DisplayText(line);
  line.clear();
}

bool EndsText(uint8_t c) { return c == '\r' || c == '\n' || c == CtrlZ; }

// The length of the leading run of bytes other than CR, LF and Ctrl-Z.
size_t TextRun(const uint8_t* p, size_t n) { return RunUntilControl(p, n, EndsText); }

bool IsAsciiAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Shows a colour code and the line's columns first..last (0: to the end), the
// byte at `blank` shown as a blank. The pieces of a line share one buffer: a
// search shows hundreds of thousands of lines.
void ShowColumns(std::string& piece, const std::string& code, const std::string& line, size_t first,
                 size_t last, size_t blank) {
  piece.assign(code);
  if (first <= line.size()) {
    size_t from = first - 1;
    size_t count = line.size() - from;
    if (last != 0) count = std::min(count, last - first + 1);
    piece.append(line, from, count);
    if (blank >= from && blank < from + count) piece[code.size() + blank - from] = ' ';
  }
  DisplayText(piece);
}

}  // namespace

void ShowTextFile(const std::string& name, DisplayMode mode) {
  if (MorePrompt()) return;
  std::string base = Cut(name, NameLimit);
  if (base.empty()) return;
  std::string chosen = ChooseCandidate(base);
  if (chosen.empty()) return;
  int handle = DosOpen(chosen, DosRead_);
  if (handle < 0) return;
  DefaultColor();

  std::unique_ptr<uint8_t[]> block(new uint8_t[ReadChunk]);
  size_t used = 0, filled = 0;
  std::string line;
  line.reserve(FlushLength);
  // The carrier is looked at around every piece of output; between them
  // nothing reaches the caller.
  if (CallGone()) {
    DosClose(handle);
    return;
  }
  bool done = false;
  while (!done) {
    if (used >= filled) {
      block[0] = CtrlZ;
      int n = DosRead(handle, block.get(), ReadChunk);
      filled = n > 0 ? static_cast<size_t>(n) : 1;
      used = 0;
    }
    uint8_t c = block[used];
    if (c == '\n') {
      ++used;
      continue;
    }
    // The file may send colours of its own, so the next palette colour is always sent.
    door.LastColorCode.clear();
    bool shown = true;
    if (c == '\r') {
      ++used;
      if (mode == ListingMode) {
        DisplayDirLine(line);
        line.clear();
      } else if (mode == LineMode) {
        if (!line.empty() && line[0] == ';') line[0] = ' ';
        DisplayLine(line);
        line.clear();
      } else {
        ShowCollected(line);
        NewLine();
      }
      if (MorePrompt()) done = true;
    } else if (c == CtrlZ) {
      ShowCollected(line);
      done = true;
    } else if (line.empty() && mode == ListingMode && c == Esc) {
      ++used;
      line.push_back(static_cast<char>(c));
      mode = PlainMode;
      shown = false;
    } else {
      // A run of ordinary bytes, at most up to the flush length.
      size_t run = TextRun(&block[used], std::min(filled - used, FlushLength - line.size()));
      line.append(reinterpret_cast<const char*>(&block[used]), run);
      used += run;
      shown = line.size() >= FlushLength;
      if (shown) ShowCollected(line);
    }
    if (shown && CallGone()) {
      DosClose(handle);
      return;
    }
  }
  ShowCollected(line);
  DosClose(handle);
  UpdateStatusLine(0);
}

void DisplayFile(const std::string& name) { ShowTextFile(name, PlainMode); }

void DisplayFileList(const std::string& name) { ShowTextFile(name, ListingMode); }

void DisplayDirLine(const std::string& line) {
  bool entry = false;
  size_t bar = std::string::npos;  // the first "|" of a continuation line is shown as a blank
  if (!line.empty() && IsAsciiAlnum(static_cast<uint8_t>(line[0]))) {
    entry = line.size() >= 21 && line[20] >= '0' && line[20] <= '9';
  } else if (!line.empty() && line[0] == ' ') {
    bar = line.find('|');
    if (bar != std::string::npos) entry = bar + 1 >= 32;
  }
  std::string piece;
  if (entry) {
    ShowColumns(piece, MagentaCode(), line, 1, 13, bar);
    ShowColumns(piece, GreenCode(), line, 14, 22, bar);
    ShowColumns(piece, RedCode(), line, 23, 32, bar);
    DefaultColor();
    ShowColumns(piece, std::string(), line, 33, 0, bar);
  } else {
    ShowColumns(piece, WhiteCode(), line, 1, 0, bar);
  }
  NewLine();
}
