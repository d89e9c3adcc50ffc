// Buffered text files on the DOS-style file calls, the raw line reader, and
// whole-file copy and move.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TextMode { Closed, Input, Output };

struct DosText {
  int Handle = -1;
  TextMode Mode = TextMode::Closed;
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(128);
  size_t Position = 0;
  size_t End = 0;
  std::string Name;
  bool AtEof = false;
  // Not a regular file (a device or FIFO named by mistake): such input may
  // never end a line, so a hang-up signal ends reading it.
  bool MayNotEnd = false;
  // A write of the buffer went short (a full disk, a file size limit) since
  // the file was opened for output.
  bool WriteFailed = false;
};

void AssignDosText(DosText& f, const std::string& name);
void SetTextBuffer(DosText& f, size_t size);
int OpenRead(DosText& f);    // 0, or a DOS error code
int OpenWrite(DosText& f);
int OpenAppend(DosText& f);
// Closes the file; false when output written to it did not all reach it.
bool CloseText(DosText& f);

// Reading: a line is the bytes up to CR LF (or LF); Ctrl-Z ends the file, and
// so does a hang-up signal in input that MayNotEnd.
bool TextEof(DosText& f);
std::string ReadTextLine(DosText& f, size_t max = 255);  // the rest of a longer line is skipped
std::string ReadTextChars(DosText& f, size_t n);         // up to n characters of the current line
void SkipTextLine(DosText& f);                           // to the start of the next line
int ReadTextChar(DosText& f);                            // next byte, -1 at the end
std::string ReadRawLine(DosText& f, size_t max = 256);   // "\x1A" at the end of the file

void WriteText(DosText& f, const std::string& text);
void WriteTextLine(DosText& f, const std::string& text);

void CopyFile(const std::string& source, const std::string& destination);
void MoveFile(const std::string& source, const std::string& destination);
