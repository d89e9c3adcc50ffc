// What the caller's screen shows: a small ANSI terminal of our own, fed with
// the bytes the door sent. Text is code page 437 stored as bytes (0x80-0x9F
// are characters, and so are the control bytes a PC shows as glyphs), colours
// are PC attributes, so tests check text and colours at rows and columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CallerTerminal {
 public:
  explicit CallerTerminal(int rows = 25);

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
  void LineFeed();
  void Sequence(char final);
  void ClearCells(int fromCol, int fromRow, int toCol, int toRow);
  int Param(size_t i, int fallback) const;
  Cell& At(int column, int row) { return cells_[(row - 1) * 80 + (column - 1)]; }
  const Cell& At(int column, int row) const { return cells_[(row - 1) * 80 + (column - 1)]; }

  int rows_;
  std::vector<Cell> cells_;
  int x_ = 1, y_ = 1;
  int savedX_ = 1, savedY_ = 1;
  uint8_t attr_ = 0x07;
  int bells_ = 0;
  std::string log_;
  enum class Parse { Text, Escape, Csi } parse_ = Parse::Text;
  std::string params_;
};
