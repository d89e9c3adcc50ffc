// What the caller's screen shows: a small ANSI terminal of our own, fed with
// the bytes the door sent. Text is code page 437 stored as bytes (0x80-0x9F
// are characters, and so are the control bytes a PC shows as glyphs), colours
// are PC attributes, so tests check text and colours at rows and columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the terminal reads the bytes it gets.
enum class TerminalKind {
  // An ANSI-BBS terminal: code page 437, control bytes other than the usual
  // controls drawn as glyphs, a clear screen homes the cursor.
  PcAnsi,
  // A VT-family terminal on a UTF-8 desktop: UTF-8 text (stored as its code
  // page 437 equivalent, "?" without one), control bytes never drawn, a clear
  // screen leaves the cursor where it was.
  VtUtf8,
};

class CallerTerminal {
 public:
  explicit CallerTerminal(int rows = 25, TerminalKind kind = TerminalKind::PcAnsi);

  // Answers a cursor position request (ESC [ 6 n) as most terminals do.
  void AnswerCursorReports(bool on) { answerReports_ = on; }
  // The answers owed to the door since the last call.
  std::string TakeAnswers();
  // Cursor position requests seen so far.
  int CursorRequests() const { return cursorRequests_; }

  // Interprets bytes as they arrive; an escape sequence may span calls.
  void Feed(const std::string& bytes);

  int Rows() const { return rows_; }
  // The text of a row (1-based), trailing blanks removed.
  std::string RowText(int row) const;
  uint8_t Char(int column, int row) const;
  uint8_t Attr(int column, int row) const;
  int CursorX() const { return x_; }
  int CursorY() const { return y_; }
  // The attribute that the next character would get.
  uint8_t CurrentAttr() const { return attr_; }
  int Bells() const { return bells_; }
  // Every byte fed so far, as it came.
  const std::string& Log() const { return log_; }
  // All rows joined by LF, for failure messages.
  std::string ScreenText() const;
  // The first row (1-based) whose text holds the text; 0 when none does.
  int FindRow(const std::string& text) const;

 private:
  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
  };

  void Put(uint8_t ch);
  // Takes one byte of UTF-8 text (VtUtf8).
  void PutUtf8(uint8_t byte);
  void LineFeed();
  void Sequence(char final);
  void ClearCells(int fromCol, int fromRow, int toCol, int toRow);
  int Param(size_t i, int fallback) const;
  Cell& At(int column, int row) { return cells_[(row - 1) * 80 + (column - 1)]; }
  const Cell& At(int column, int row) const { return cells_[(row - 1) * 80 + (column - 1)]; }

  int rows_;
  TerminalKind kind_;
  bool answerReports_ = false;
  int cursorRequests_ = 0;
  std::string answers_;
  char32_t utf8Code_ = 0;
  int utf8Need_ = 0;
  std::vector<Cell> cells_;
  int x_ = 1, y_ = 1;
  int savedX_ = 1, savedY_ = 1;
  uint8_t attr_ = 0x07;
  int bells_ = 0;
  std::string log_;
  enum class Parse { Text, Escape, Csi } parse_ = Parse::Text;
  std::string params_;
};
