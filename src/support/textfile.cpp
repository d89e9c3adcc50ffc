/*
 * Provides DOS-style buffered text files over the Dos file calls: AssignDosText names a DosText
 * and must come first, an Open call picks input or output, and CloseText ends it. Input bytes sit
 * in Buffer from Position to End and are refilled by Fill when used up; output gathers in Buffer
 * up to Position and goes out through Drain when the buffer is full or on close. Lines end at CR,
 * LF or CR LF, and a Ctrl-Z byte ends the input. A failed write is kept in WriteFailed until
 * CloseText reports it.
 */
#include "support/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kit/closing.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "support/dosfile.h"
#include "support/strings.h"
#include "support/textscan.h"

namespace {

constexpr uint8_t EofMark = 26;
constexpr size_t CopyBlock = 61440;

bool IsLineStop(uint8_t c) { return c == '\n' || c == '\r' || c == EofMark; }

// Index of the first CR, LF or Ctrl-Z in bytes[0..length), or length.
size_t FindLineStop(const uint8_t* bytes, size_t length) {
  return RunUntilControl(bytes, length, IsLineStop);
}

// A failing read ends the input like the end of the file, and so does a
// hang-up in input that may never end a line.
bool Fill(DosText& f) {
  // Position and End are emptied first, so after any failure Available sees no bytes.
  f.Position = 0;
  f.End = 0;
  if (f.AtEof || f.Mode != TextMode::Input) return false;
  if (f.MayNotEnd && HangUpRequested()) {
    f.AtEof = true;
    return false;
  }
  int n = DosRead(f.Handle, f.Buffer.data(), static_cast<int>(f.Buffer.size()));
  if (n <= 0) {
    f.AtEof = true;
    return false;
  }
  f.End = static_cast<size_t>(n);
  return true;
}

bool Available(DosText& f) { return f.Position < f.End || Fill(f); }

void Drain(DosText& f) {
  int count = static_cast<int>(f.Position);
  // A short write is remembered rather than reported here; CloseText returns it.
  if (count > 0 && DosWrite(f.Handle, f.Buffer.data(), count) != count) f.WriteFailed = true;
  f.Position = 0;
  f.End = 0;
}

std::string OpenName(const DosText& f) { return f.Name.substr(0, f.Name.find('\0')); }

int Opened(DosText& f, int handle, TextMode mode) {
  f.Handle = handle;
  f.Position = 0;
  f.End = 0;
  f.AtEof = false;
  f.MayNotEnd = false;
  f.WriteFailed = false;
  if (handle < 0) {
    f.Mode = TextMode::Closed;
    // A failed open with no recorded error is reported as 2, no such file.
    return DosLastError() != 0 ? DosLastError() : 2;
  }
  f.Mode = mode;
  struct stat info;
  // Pipes, devices and terminals are marked, so Fill stops on a hang-up instead of waiting for
  // input that may never come.
  f.MayNotEnd = fstat(handle, &info) == 0 && !S_ISREG(info.st_mode);
  return 0;
}

// Copies source to destination; false (destination removed) when it failed.
bool CopyWhole(const std::string& source, const std::string& destination) {
  int in = DosOpen(source, 0);
  if (in < 0) return false;
  // Copying a file onto itself would empty it: it already holds its own bytes.
  if (SameHostFile(source, destination)) {
    DosClose(in);
    return true;
  }
  int out = DosCreate(destination);
  if (out < 0) {
    DosClose(in);
    return false;
  }
  std::vector<uint8_t> buffer(CopyBlock);
  int read = 0, written = 0;
  do {
    read = DosRead(in, buffer.data(), static_cast<int>(CopyBlock));
    if (read < 0) {
      DosClose(in);
      DosClose(out);
      DosDelete(destination);
      return false;
    }
    written = DosWrite(out, buffer.data(), read);
  } while (written == static_cast<int>(CopyBlock));
  DosClose(in);
  DosClose(out);
  if (written != read) {
    DosDelete(destination);
    ShowMessage("Sorry, no disk space for " + destination, true);
    return false;
  }
  return true;
}

}  // namespace

void AssignDosText(DosText& f, const std::string& name) {
  f.Name = name;
  f.Handle = -1;
  f.Mode = TextMode::Closed;
  // Every assign resets the buffer to 128 bytes, so SetTextBuffer must come after it.
  f.Buffer.assign(128, 0);
  f.Position = 0;
  f.End = 0;
  f.AtEof = false;
  SetFileName(f.Name);
}

// At least one byte, so WriteText always makes progress.
void SetTextBuffer(DosText& f, size_t size) { f.Buffer.assign(std::max<size_t>(size, 1), 0); }

int OpenRead(DosText& f) {
  if (f.Mode != TextMode::Closed) CloseText(f);
  return Opened(f, DosOpen(OpenName(f), 0), TextMode::Input);
}

int OpenWrite(DosText& f) {
  if (f.Mode != TextMode::Closed) CloseText(f);
  return Opened(f, DosCreate(OpenName(f)), TextMode::Output);
}

int OpenAppend(DosText& f) {
  if (f.Mode != TextMode::Closed) CloseText(f);
  std::string name = OpenName(f);
  // Opened for reading and writing so the end can be searched; appended text goes before a closing
  // Ctrl-Z, and a missing file is made new.
  int handle = DosOpen(name, 2);
  if (handle < 0)
    handle = DosCreate(name);
  else
    SeekBeforeEofMark(handle);
  return Opened(f, handle, TextMode::Output);
}

bool CloseText(DosText& f) {
  if (f.Mode == TextMode::Output) Drain(f);
  // Read before the flags are reset, after Drain has had its chance to fail.
  bool whole = !f.WriteFailed;
  if (f.Handle >= 0) DosClose(f.Handle);
  f.Handle = -1;
  f.Mode = TextMode::Closed;
  f.Position = 0;
  f.End = 0;
  f.AtEof = false;
  f.WriteFailed = false;
  return whole;
}

bool TextEof(DosText& f) {
  if (f.Mode != TextMode::Input || !Available(f)) return true;
  // A Ctrl-Z counts as the end even if bytes follow it.
  return f.Buffer[f.Position] == EofMark;
}

std::string ReadTextChars(DosText& f, size_t n) {
  std::string text;
  if (f.Mode != TextMode::Input) return text;
  while (text.size() < n && Available(f)) {
    const uint8_t* start = f.Buffer.data() + f.Position;
    size_t length = std::min(f.End - f.Position, n - text.size());
    size_t stop = FindLineStop(start, length);
    text.append(reinterpret_cast<const char*>(start), stop);
    f.Position += stop;
    // A stop byte was met, and it stays unread for SkipTextLine.
    if (stop < length) break;
  }
  return text;
}

void SkipTextLine(DosText& f) {
  if (f.Mode != TextMode::Input) return;
  while (Available(f)) {
    size_t stop = FindLineStop(f.Buffer.data() + f.Position, f.End - f.Position);
    f.Position += stop;
    if (f.Position == f.End) continue;
    uint8_t c = f.Buffer[f.Position];
    // A Ctrl-Z is left in place, so every later read still sees the end.
    if (c == EofMark) return;
    ++f.Position;
    // CR LF counts as one line end even when the LF comes in the next buffer fill.
    if (c == '\r' && Available(f) && f.Buffer[f.Position] == '\n') ++f.Position;
    return;
  }
}

std::string ReadTextLine(DosText& f, size_t max) {
  std::string line = ReadTextChars(f, max);
  // The rest of a line longer than max is thrown away.
  SkipTextLine(f);
  return line;
}

int ReadTextChar(DosText& f) {
  if (f.Mode != TextMode::Input || !Available(f) || f.Buffer[f.Position] == EofMark) return -1;
  return f.Buffer[f.Position++];
}

std::string ReadRawLine(DosText& f, size_t max) {
  std::string line;
  // One place is kept back: max 5 stores at most 4 characters.
  size_t limit = max > 0 ? max - 1 : 0;
  while (f.Mode == TextMode::Input && Available(f)) {
    const uint8_t* start = f.Buffer.data() + f.Position;
    size_t stop = FindLineStop(start, f.End - f.Position);
    size_t room = limit - line.size();
    if (stop > room) {
      // The byte after a full line is consumed without being stored.
      line.append(reinterpret_cast<const char*>(start), room);
      f.Position += room + 1;
      return line;
    }
    line.append(reinterpret_cast<const char*>(start), stop);
    f.Position += stop;
    if (f.Position == f.End) continue;
    // CR bytes are consumed and left out wherever they are; only LF and Ctrl-Z end the line.
    uint8_t c = f.Buffer[f.Position++];
    if (c == '\n') return line;
    if (c == EofMark) return line.empty() ? std::string(1, '\x1A') : line;
  }
  // The end of input with nothing read gives a lone Ctrl-Z, so callers can tell it from an empty
  // line.
  return line.empty() ? std::string(1, '\x1A') : line;
}

void WriteText(DosText& f, const std::string& text) {
  if (f.Mode != TextMode::Output) return;
  size_t done = 0;
  while (done < text.size()) {
    size_t room = f.Buffer.size() - f.Position;
    size_t n = std::min(room, text.size() - done);
    memcpy(f.Buffer.data() + f.Position, text.data() + done, n);
    f.Position += n;
    done += n;
    if (f.Position == f.Buffer.size()) Drain(f);
  }
}

void WriteTextLine(DosText& f, const std::string& text) { WriteText(f, text + "\r\n"); }

void CopyFile(const std::string& source, const std::string& destination) {
  CopyWhole(source, destination);
}

// The source is removed only once its bytes are safe at the destination.
void MoveFile(const std::string& source, const std::string& destination) {
  const std::string &from = source, &to = destination;
  std::string target = HostPath(to);
  // Devices, and a rename that fails (onto another disk, for one), take the copy-then-delete path.
  if (!IsDeviceName(from) && !IsDeviceName(to) && rename(HostPath(from).c_str(), target.c_str()) == 0) {
    // Writing the first byte back gives the file the time of the move.
    int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      uint8_t first;
      bool touched = pread(fd, &first, 1, 0) == 1 && pwrite(fd, &first, 1, 0) == 1;
      (void)touched;  // an empty file keeps its time; a failure here changes nothing else
      close(fd);
    }
    return;
  }
  if (CopyWhole(from, to)) DosDelete(from);
}
