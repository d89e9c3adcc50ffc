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
    if (DosFileExists(candidates[i])) return candidates[i];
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

// How DisplayDirLine shows a line: as a file entry in four colours or all in
// white; a continuation line's bar (npos: none) is shown as a blank.
struct DirLineKind {
  bool entry = false;
  size_t bar = std::string::npos;
};

DirLineKind ClassifyDirLine(const char* text, size_t size) {
  DirLineKind kind;
  if (size > 0 && IsAsciiAlnum(static_cast<uint8_t>(text[0]))) {
    kind.entry = size >= 21 && text[20] >= '0' && text[20] <= '9';
  } else if (size > 0 && text[0] == ' ') {
    const void* bar = std::memchr(text, '|', size);
    if (bar != nullptr) {
      kind.bar = static_cast<size_t>(static_cast<const char*>(bar) - text);
      kind.entry = kind.bar + 1 >= 32;
    }
  }
  return kind;
}

// Lines shown together by ShowLineRun: their output stops growing past this
// many bytes, and a line longer than LongestRunLine is left to the line loop.
constexpr size_t LineRunBytes = 128 * 1024;
constexpr size_t LongestRunLine = 4096;

// A colour code kept where it is copied from in one fixed-size move
// (ColorCode cuts its codes to 20 bytes).
struct RunCode {
  char bytes[24] = {};
  size_t size = 0;
};

RunCode MakeRunCode(const std::string& code) {
  RunCode run;
  run.size = std::min(code.size(), sizeof run.bytes);
  std::memcpy(run.bytes, code.data(), run.size);
  return run;
}

// The output of the lines of a run, built in place.
struct RunOutput {
  char bytes[LineRunBytes + 2 * LongestRunLine];
  size_t size = 0;

  void Put(const char* data, size_t length) {
    std::memcpy(bytes + size, data, length);
    size += length;
  }
  void Put(const RunCode& code) {
    std::memcpy(bytes + size, code.bytes, sizeof code.bytes);
    size += code.size;
  }
};

// The colour codes DisplayDirLine sends from a line's start, and the last
// colour sent after each kind of line.
struct ListingCodes {
  RunCode magenta, green, red, plain, white;
  std::string afterEntry, afterWhite;
  bool onlyColours = true;  // each is a colour sequence (ESC [ digits and ';' m) or empty
};

bool IsColourSequence(const std::string& code) {
  if (code.empty()) return true;
  if (code.size() < 3 || code[0] != Esc || code[1] != '[' || code.back() != 'm') return false;
  for (size_t i = 2; i + 1 < code.size(); ++i) {
    if ((code[i] < '0' || code[i] > '9') && code[i] != ';') return false;
  }
  return true;
}

// Asks ColorCode for each code as DisplayDirLine does after a line start,
// leaving the last colour sent as it was.
ListingCodes TakeListingCodes() {
  ListingCodes codes;
  std::string saved = door.LastColorCode;
  door.LastColorCode.clear();
  std::string sent[5];
  sent[0] = MagentaCode();
  sent[1] = GreenCode();
  sent[2] = RedCode();
  sent[3] = ColorCode(0);
  codes.afterEntry = door.LastColorCode;
  door.LastColorCode.clear();
  sent[4] = WhiteCode();
  codes.afterWhite = door.LastColorCode;
  door.LastColorCode = saved;
  for (const std::string& code : sent)
    codes.onlyColours = codes.onlyColours && IsColourSequence(code);
  codes.magenta = MakeRunCode(sent[0]);
  codes.green = MakeRunCode(sent[1]);
  codes.red = MakeRunCode(sent[2]);
  codes.plain = MakeRunCode(sent[3]);
  codes.white = MakeRunCode(sent[4]);
  return codes;
}

// Puts columns [from, from + count) of a line, as far as it reaches.
void PutColumns(RunOutput& out, const char* text, size_t size, size_t from, size_t count) {
  if (from < size) out.Put(text + from, std::min(count, size - from));
}

// Puts what DisplayDirLine sends for a line shorter than a piece, CR LF
// included, the line being of the kind given.
void PutDirLine(RunOutput& out, const char* text, size_t size, DirLineKind kind, const ListingCodes& codes,
                bool firstCode = true) {
  // Where the output holds the line's columns from 23 on and from 33 on; the
  // bar is turned into a blank there.
  size_t at23 = 0, at33 = 0;
  if (kind.entry && size >= 32) {
    // The columns in moves of fixed size, through a cursor of our own: the
    // size kept in out would be stored and read back around every copy.
    char* p = out.bytes + out.size;
    auto put = [&p](const RunCode& code) {
      std::memcpy(p, code.bytes, sizeof code.bytes);
      p += code.size;
    };
    if (firstCode) put(codes.magenta);
    std::memcpy(p, text, 13);
    p += 13;
    put(codes.green);
    std::memcpy(p, text + 13, 9);
    p += 9;
    put(codes.red);
    at23 = static_cast<size_t>(p - out.bytes);
    std::memcpy(p, text + 22, 10);
    p += 10;
    put(codes.plain);
    at33 = static_cast<size_t>(p - out.bytes);
    std::memcpy(p, text + 32, size - 32);
    out.size = at33 + size - 32;
  } else if (kind.entry) {
    if (firstCode) out.Put(codes.magenta);
    PutColumns(out, text, size, 0, 13);
    out.Put(codes.green);
    PutColumns(out, text, size, 13, 9);
    out.Put(codes.red);
    at23 = out.size;
    PutColumns(out, text, size, 22, 10);
    out.Put(codes.plain);
    at33 = out.size;
    PutColumns(out, text, size, 32, std::string::npos);
  } else {
    if (firstCode) out.Put(codes.white);
    at23 = out.size + 22;
    at33 = out.size + 32;
    out.Put(text, size);
  }
  // An entry's bar is at column 32 or later.
  if (kind.bar != std::string::npos) out.bytes[kind.bar < 32 ? at23 + kind.bar - 22 : at33 + kind.bar - 32] = ' ';
  out.Put("\r\n", 2);
}

// Bytes that end the text of a line the run takes, or keep it from the run.
bool StopsLine(uint8_t c) { return EndsText(c) || c == 7 || c == 8 || c == 9 || c == Esc; }

RunOutput runOutput;

// Listing lines gathered by QueueDirLine, with the colour codes they were
// built with.
RunOutput queuedOutput;
ListingCodes queuedCodes;
int queuedLines = 0;
// The last colour sent as ColorCode keeps it (cut to 8 bytes) after the
// queued lines: a line's first code equal to it is left out, as ColorCode
// leaves it out.
std::string queuedLastColor;

bool SameCode(const RunCode& code, const std::string& last) {
  return code.size == last.size() && std::memcmp(code.bytes, last.data(), code.size) == 0;
}

// Shows the whole ordinary lines at the front of a block together (see
// DisplayLines), exactly as the line loop would show them one by one: lines
// that end in CR within the block and hold no ESC, BEL or line feed, nor a
// $-token where the loop would expand one; no more of them than may go
// before a More prompt could ask. A line's text goes in pieces of 128 bytes
// as the loop shows them, and what is left of it as a line of its own.
// Returns the bytes taken (0: none).
size_t ShowLineRun(const uint8_t* data, size_t size, DisplayMode mode) {
  if (mode == LineMode || !CanDisplayLines()) return 0;
  int most = LinesBeforeMorePrompt();
  RunOutput& out = runOutput;
  out.size = 0;
  ListingCodes codes;
  bool codesTaken = false, onlyTextAndColours = true, lastEntry = false;
  int lines = 0;
  size_t used = 0;
  // A plain run whose lines all end in CR LF, with no line feed of their own
  // between them, goes out as the file holds it: nothing is copied.
  bool verbatim = mode == PlainMode;
  size_t runStart = 0;  // where the verbatim run begins
  StopFinder finder(data, size, [](uint8_t c) { return StopsLine(c); });
  while (lines < most && (verbatim ? used - runStart : out.size) < LineRunBytes) {
    size_t at = used;
    while (at < size && data[at] == '\n') ++at;
    // A line feed of its own is not shown: the file's bytes are no longer the run's.
    if (verbatim && lines > 0 && at != used) break;
    if (lines == 0) runStart = at;
    const uint8_t* text = data + at;
    size_t limit = at + std::min(size - at, LongestRunLine + 1);
    size_t stop = finder.Next(at, limit);
    // Backspaces and tabs stay on the line but must be drawn.
    while (stop < limit && (data[stop] == 8 || data[stop] == 9)) {
      onlyTextAndColours = false;
      stop = finder.Next(stop + 1, limit);
    }
    size_t length = stop - at;
    if (stop >= limit || data[stop] != '\r') break;
    const char* chars = reinterpret_cast<const char*>(text);
    size_t pieces = length / FlushLength * FlushLength;
    size_t expanded = mode == ListingMode ? pieces : length;
    if (expanded > 0 && std::memchr(chars, '$', expanded) != nullptr) break;
    if (verbatim && (stop + 1 >= size || data[stop + 1] != '\n')) {
      if (lines > 0) break;
      verbatim = false;  // the run is built instead
    }
    ++lines;
    if (verbatim) {
      used = stop + 2;
      continue;
    }
    out.Put(chars, pieces);
    if (mode == ListingMode) {
      if (!codesTaken) {
        codes = TakeListingCodes();
        codesTaken = true;
        onlyTextAndColours = onlyTextAndColours && codes.onlyColours;
      }
      DirLineKind kind = ClassifyDirLine(chars + pieces, length - pieces);
      PutDirLine(out, chars + pieces, length - pieces, kind, codes);
      lastEntry = kind.entry;
    } else {
      out.Put(chars + pieces, length - pieces);
      out.Put("\r\n", 2);
    }
    used = at + length + 1;
  }
  if (lines == 0) return 0;
  door.LastColorCode.clear();
  if (verbatim)
    DisplayLines(reinterpret_cast<const char*>(data + runStart), used - runStart, lines, onlyTextAndColours);
  else
    DisplayLines(out.bytes, out.size, lines, onlyTextAndColours);
  if (mode == ListingMode) door.LastColorCode = lastEntry ? codes.afterEntry : codes.afterWhite;
  return used;
}

}  // namespace

void ShowTextFile(const std::string& name, DisplayMode mode) {
  if (MorePrompt()) return;
  const std::string& base = name;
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
    if (line.empty()) {
      size_t taken = ShowLineRun(&block[used], filled - used, mode);
      if (taken > 0) {
        used += taken;
        if (MorePrompt()) done = true;
        if (CallGone()) {
          DosClose(handle);
          return;
        }
        continue;
      }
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

void QueueDirLine(const std::string& line) {
  // A line the run path cannot build as DisplayDirLine shows it goes alone:
  // control characters are drawn, and a piece-sized line is cut up.
  bool ordinary = line.size() < FlushLength &&
                  std::none_of(line.begin(), line.end(), [](char c) { return StopsLine(static_cast<uint8_t>(c)); });
  if (queuedLines == 0 && ordinary) {
    if (!CanDisplayLines()) {
      ordinary = false;
    } else {
      queuedCodes = TakeListingCodes();
      queuedLastColor = door.LastColorCode;
    }
  }
  if (!ordinary) {
    FlushDirLines();
    DisplayDirLine(line);
    return;
  }
  // Classified once: the kind chooses the first colour code and the columns.
  DirLineKind kind = ClassifyDirLine(line.data(), line.size());
  bool firstCode = !SameCode(kind.entry ? queuedCodes.magenta : queuedCodes.white, queuedLastColor);
  PutDirLine(queuedOutput, line.data(), line.size(), kind, queuedCodes, firstCode);
  queuedLastColor = kind.entry ? queuedCodes.afterEntry : queuedCodes.afterWhite;
  ++queuedLines;
  if (queuedOutput.size >= LineRunBytes) FlushDirLines();
}

void FlushDirLines() {
  if (queuedLines == 0) return;
  door.LastColorCode.clear();
  DisplayLines(queuedOutput.bytes, queuedOutput.size, queuedLines, queuedCodes.onlyColours);
  door.LastColorCode = queuedLastColor;
  queuedOutput.size = 0;
  queuedLines = 0;
}

void DisplayDirLine(const std::string& line) {
  DirLineKind kind = ClassifyDirLine(line.data(), line.size());
  std::string piece;
  if (kind.entry) {
    ShowColumns(piece, MagentaCode(), line, 1, 13, kind.bar);
    ShowColumns(piece, GreenCode(), line, 14, 22, kind.bar);
    ShowColumns(piece, RedCode(), line, 23, 32, kind.bar);
    DefaultColor();
    ShowColumns(piece, std::string(), line, 33, 0, kind.bar);
  } else {
    ShowColumns(piece, WhiteCode(), line, 1, 0, kind.bar);
  }
  NewLine();
}
