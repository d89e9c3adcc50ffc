/*
 * Emulates the caller's screen for end-to-end tests: Feed logs the raw bytes, then runs them
 * through a Text/Escape/Csi state machine whose state persists between calls. Printable bytes go
 * to Put (or through PutUtf8 for VtUtf8), controls move the cursor, and finished CSI sequences go
 * to Sequence. Sequence reads numbers through Param and edits cursor, attribute and cells. The
 * grid is a flat vector of 80-column rows, 1-based through At, read back by the query methods.
 */
#include "e2e/caller_terminal.h"

#include <algorithm>

#include "platform/cp437.h"

namespace {

constexpr int Columns = 80;
// Longest parameter text kept; a longer one is still consumed, then ignored.
constexpr size_t MaxParams = 32;

// ANSI colour numbers to PC colour numbers: red and blue swap, and so do
// yellow and cyan.
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

CallerTerminal::CallerTerminal(int rows, TerminalKind kind)
    : rows_(std::max(rows, 1)), kind_(kind), cells_(rows_ * Columns) {}

std::string CallerTerminal::TakeAnswers() {
  std::string answers;
  // Swapping empties answers_, so each answer is handed out once.
  answers.swap(answers_);
  return answers;
}

void CallerTerminal::PutUtf8(uint8_t byte) {
  // Continuation byte: appends six bits, e.g. C3 BC gives 0x03 then (0x03<<6)|0x3C = 0xFC.
  if (utf8Need_ > 0 && (byte & 0xC0) == 0x80) {
    utf8Code_ = (utf8Code_ << 6) | (byte & 0x3F);
    if (--utf8Need_ > 0) return;
    // Shows the first byte 1..255 whose code page 437 mapping equals the decoded code point, or
    // '?' when none does.
    int shown = '?';
    for (int b = 1; b < 256 && shown == '?'; ++b)
      if (Cp437ToUnicode(static_cast<uint8_t>(b)) == utf8Code_) shown = b;
    Put(static_cast<uint8_t>(shown));
    return;
  }
  // A non-continuation byte cuts short a pending character, which shows as '?', and is then read
  // fresh.
  if (utf8Need_ > 0) Put('?');
  utf8Need_ = 0;
  if (byte < 0x80) {
    if (byte >= 0x20 && byte != 0x7F) Put(byte);  // a VT draws no control byte
  } else if ((byte & 0xE0) == 0xC0) {
    utf8Code_ = byte & 0x1F;
    utf8Need_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    utf8Code_ = byte & 0x0F;
    utf8Need_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    utf8Code_ = byte & 0x07;
    utf8Need_ = 3;
  } else {
    // A stray continuation byte or a lead byte of 0xF8 and above.
    Put('?');
  }
}

void CallerTerminal::Feed(const std::string& bytes) {
  log_ += bytes;
  for (unsigned char c : bytes) {
    // parse_ survives between calls, so a sequence split over two Feed calls resumes where it
    // stopped.
    switch (parse_) {
      case Parse::Escape:
        if (c == '[') {
          parse_ = Parse::Csi;
          params_.clear();
          continue;
        }
        parse_ = Parse::Text;  // a lone ESC is dropped; the byte counts as text
        break;
      case Parse::Csi:
        if (c >= 0x20 && c <= 0x3F) {
          if (params_.size() < MaxParams) params_ += static_cast<char>(c);
          else params_ = "!";  // marks an overlong sequence
          continue;
        }
        parse_ = Parse::Text;
        if (c >= 0x40 && c <= 0x7E) {
          if (params_ != "!") Sequence(static_cast<char>(c));
          continue;
        }
        // E.g. "\x1b[1\rb": the CR drops the sequence, then returns to column 1, so b overwrites
        // a.
        break;  // a broken sequence ends; the byte counts as text
      case Parse::Text:
        break;
    }
    switch (c) {
      case 0: break;
      case 7: ++bells_; break;
      case 8: if (x_ > 1) --x_; break;
      // Next multiple-of-8 stop plus one: x 1 goes to 9, x 9 to 17, x 79 would reach 81 and is
      // capped at 80.
      case 9: x_ = std::min(Columns, (x_ - 1) / 8 * 8 + 9); break;
      case 10: LineFeed(); break;
      case 13: x_ = 1; break;
      case 27: parse_ = Parse::Escape; break;
      default:
        if (kind_ == TerminalKind::VtUtf8) PutUtf8(c);
        else Put(c);
        break;
    }
  }
}

// Writes at the cursor and moves on; after column 80 the cursor wraps at once,
// as on a PC.
void CallerTerminal::Put(uint8_t ch) {
  At(x_, y_) = Cell{ch, attr_};
  // Writing column 80 moves the cursor straight to column 1 of the next row, so 80 characters
  // leave it at (1,2).
  if (++x_ > Columns) {
    x_ = 1;
    LineFeed();
  }
}

void CallerTerminal::LineFeed() {
  // The column is kept; only CR resets it.
  if (y_ < rows_) {
    ++y_;
    return;
  }
  // At the last row every row moves up one and the bottom row becomes default cells (space, 0x07),
  // not the current attribute; the cursor stays.
  std::move(cells_.begin() + Columns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - Columns, cells_.end(), Cell{});
}

// Counts semicolons to the i-th field. A missing or empty field, or any non-digit such as "?25",
// gives fallback; values stop at 9999. E.g. "1;33": Param(1) reads "33".
int CallerTerminal::Param(size_t i, int fallback) const {
  size_t start = 0;
  for (size_t n = 0; n < i; ++n) {
    start = params_.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  int value = 0;
  bool any = false;
  for (size_t p = start; p < params_.size() && params_[p] != ';'; ++p) {
    if (params_[p] < '0' || params_[p] > '9') return fallback;
    value = std::min(value * 10 + (params_[p] - '0'), 9999);
    any = true;
  }
  return any ? value : fallback;
}

// Clears in reading order, both ends inclusive; the first and last rows are cut at fromCol and
// toCol. Cleared cells take the current attribute.
void CallerTerminal::ClearCells(int fromCol, int fromRow, int toCol, int toRow) {
  for (int row = fromRow; row <= toRow; ++row) {
    int first = row == fromRow ? fromCol : 1;
    int last = row == toRow ? toCol : Columns;
    for (int col = first; col <= last; ++col) At(col, row) = Cell{' ', attr_};
  }
}

void CallerTerminal::Sequence(char final) {
  switch (final) {
    case 'H':
    case 'f':
      y_ = std::clamp(Param(0, 1), 1, rows_);
      x_ = std::clamp(Param(1, 1), 1, Columns);
      break;
    // A count of 0 moves as 1; moves stop at the edges.
    case 'A': y_ = std::max(1, y_ - std::max(1, Param(0, 1))); break;
    case 'B': y_ = std::min(rows_, y_ + std::max(1, Param(0, 1))); break;
    case 'C': x_ = std::min(Columns, x_ + std::max(1, Param(0, 1))); break;
    case 'D': x_ = std::max(1, x_ - std::max(1, Param(0, 1))); break;
    case 's': savedX_ = x_; savedY_ = y_; break;
    case 'u': x_ = savedX_; y_ = savedY_; break;
    case 'J':
      switch (Param(0, 0)) {
        case 0: ClearCells(x_, y_, Columns, rows_); break;
        case 1: ClearCells(1, 1, x_, y_); break;
        case 2:
          ClearCells(1, 1, Columns, rows_);
          // Only PcAnsi homes the cursor; VtUtf8 leaves it in place.
          if (kind_ == TerminalKind::PcAnsi) x_ = y_ = 1;
          break;
      }
      break;
    case 'K':
      switch (Param(0, 0)) {
        case 0: ClearCells(x_, y_, Columns, y_); break;
        case 1: ClearCells(1, y_, x_, y_); break;
        case 2: ClearCells(1, y_, Columns, y_); break;
      }
      break;
    case 'n':
      // The report is row;column, 1-based, as the cursor stands.
      if (Param(0, 0) == 6) {
        ++cursorRequests_;
        if (answerReports_) answers_ += "\x1b[" + std::to_string(y_) + ";" + std::to_string(x_) + "R";
      }
      break;
    case 'm':
      // Runs n+1 fields for n semicolons, so an empty "m" reads one field of 0 and resets.
      for (size_t i = 0, n = std::count(params_.begin(), params_.end(), ';'); i <= n; ++i) {
        int p = Param(i, 0);
        if (p == 0) attr_ = 0x07;
        else if (p == 1) attr_ |= 0x08;
        else if (p == 5) attr_ |= 0x80;
        else if (p >= 30 && p <= 37) attr_ = (attr_ & 0xF8) | AnsiToPc[p - 30];
        else if (p >= 40 && p <= 47) attr_ = (attr_ & 0x8F) | (AnsiToPc[p - 40] << 4);
      }
      break;
    default: break;
  }
}

std::string CallerTerminal::RowText(int row) const {
  if (row < 1 || row > rows_) return {};
  std::string text;
  for (int col = 1; col <= Columns; ++col) text += static_cast<char>(At(col, row).ch);
  // On an all-blank row find_last_not_of gives npos, npos+1 wraps to 0, and the row becomes "".
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

uint8_t CallerTerminal::Char(int column, int row) const {
  if (column < 1 || column > Columns || row < 1 || row > rows_) return 0;
  return At(column, row).ch;
}

uint8_t CallerTerminal::Attr(int column, int row) const {
  if (column < 1 || column > Columns || row < 1 || row > rows_) return 0;
  return At(column, row).attr;
}

std::string CallerTerminal::ScreenText() const {
  std::string text;
  // Each row, the last included, ends with LF.
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + "\n";
  return text;
}

int CallerTerminal::FindRow(const std::string& text) const {
  // Substring match, topmost row first.
  for (int row = 1; row <= rows_; ++row)
    if (RowText(row).find(text) != std::string::npos) return row;
  return 0;
}
