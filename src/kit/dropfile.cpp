#include "kit/dropfile.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/cp437.h"
#include "platform/paths.h"
#include "platform/regularfile.h"
#include "support/strings.h"

namespace {

constexpr int Door32Lines = 11;
constexpr int DoorSysLines = 31;  // the older form; the full one has 52
// Far more than any drop file holds: a bigger file is something else.
constexpr size_t LargestDropFile = 64 * 1024;
constexpr int MaxMinutes = 32767;
constexpr int MaxNode = 65535;
// Saturation bound of the number reader: beyond any value the fields hold.
constexpr int64_t NumberLimit = 1000000000000LL;

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

bool SameName(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file's lines: a line ends at LF (a CR before it is dropped), and a
// Ctrl-Z ends the file.
std::vector<std::string> Lines(const std::string& bytes) {
  return SplitLines(bytes.substr(0, bytes.find('\x1A')));
}

bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    uint8_t b = static_cast<uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Control characters become blanks: a board's name or a city is only shown.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return Trimmed(out);
}

// The board's name holds word, whatever its case.
bool Names(const std::string& text, const char* word) {
  return strcasestr(text.c_str(), word) != nullptr;
}

bool IsYesNo(const std::string& text) {
  std::string t = Trimmed(text);
  return t.size() == 1 && (t[0] == 'Y' || t[0] == 'N' || t[0] == 'y' || t[0] == 'n');
}

// Reads one numbered line at a time and records the first problem.
class Reader {
 public:
  Reader(const std::vector<std::string>& lines, DropProblem& problem)
      : lines_(lines), problem_(problem) {}

  const std::string& Text(int line) const {
    static const std::string none;
    return line <= static_cast<int>(lines_.size()) ? lines_[line - 1] : none;
  }

  bool Fail(int line, const std::string& what) {
    problem_.Line = line;
    problem_.What = what;
    return false;
  }

  // A whole number: blanks, an optional sign, digits, blanks. Far too large
  // a value is held at a bound beyond every field's range.
  bool Number(int line, const char* what, int64_t& value) {
    std::string text = Trimmed(Text(line));
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
      // Shown in the message when it is short, printable text.
      std::string shown = HasControl(text) || text.size() > 20 ? "" : " \"" + text + "\"";
      return Fail(line, std::string(what) + shown + " is not a number");
    }
    value = 0;
    for (; i < text.size(); ++i) value = std::min(NumberLimit, value * 10 + (text[i] - '0'));
    if (negative) value = -value;
    return true;
  }

  // The same for a field boards may leave empty: then fallback holds.
  bool NumberOr(int line, const char* what, int64_t fallback, int64_t& value) {
    if (Trimmed(Text(line)).empty()) {
      value = fallback;
      return true;
    }
    return Number(line, what, value);
  }

  // The caller's name: no control characters; code page 437 from here on.
  bool Name(int line, std::string& name) {
    if (HasControl(Text(line))) return Fail(line, "the name holds control characters");
    name = Trimmed(NameInCp437(Text(line)));
    return true;
  }

 private:
  const std::vector<std::string>& lines_;
  DropProblem& problem_;
};

int Clamp(int64_t value, int low, int high) {
  return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// The name shown and written: the real name, or the alias when the board
// gives none.
bool ChooseName(Reader& in, int nameLine, DropCall& call) {
  if (call.Name.empty()) call.Name = call.Alias;
  if (call.Name.empty()) return in.Fail(nameLine, "no caller name");
  return true;
}

bool TakeNode(Reader& in, int line, DropCall& call) {
  int64_t node;
  if (!in.Number(line, "node number", node)) return false;
  if (node < 0 || node > MaxNode)
    return in.Fail(line, "node number " + std::to_string(node) + " is out of range");
  call.Node = static_cast<int>(node);
  return true;
}

bool ParseDoor32(const std::vector<std::string>& lines, DropCall& call, DropProblem& problem) {
  Reader in(lines, problem);
  if (lines.size() < Door32Lines)
    return in.Fail(0, std::to_string(lines.size()) + " lines; a DOOR32.SYS has " +
                          std::to_string(Door32Lines));
  call.Door32 = true;
  int64_t comm, handle, baud, security, time, emulation;
  if (!in.Number(1, "comm type", comm) || !in.Number(2, "comm handle", handle)) return false;
  if (comm == 1)
    return in.Fail(1,
                   "comm type 1 (a serial port) cannot be used on this system: set the door "
                   "to standard I/O or a socket");
  if (comm != 0 && comm != 2)
    return in.Fail(1, "comm type " + std::to_string(comm) + " is not 0 or 2");
  // Some boards write type 2 with handle -1 or 0 while handing over standard I/O.
  if (comm == 2 && handle > 0) {
    call.Line = HandOver::Socket;
    call.Socket = Clamp(handle, 0, INT32_MAX);
    call.SocketLine = 2;
  }
  if (!in.NumberOr(3, "baud rate", 0, baud)) return false;
  call.BaudRate = static_cast<long>(std::max<int64_t>(baud, 0));
  call.BoardId = Printable(in.Text(4));
  if (!in.Name(6, call.Name) || !in.Name(7, call.Alias) || !ChooseName(in, 6, call)) return false;
  if (!in.Number(8, "security level", security) || !in.Number(9, "time left", time) ||
      !in.NumberOr(10, "emulation", 1, emulation) || !TakeNode(in, 11, call))
    return false;
  call.Security = Clamp(security, 0, 255);
  // WWIV writes seconds where the others write minutes.
  bool seconds = Names(call.BoardId, "WWIV");
  call.MinutesLeft = Clamp(seconds ? time / 60 : time, 0, MaxMinutes);
  call.Ansi = emulation != 0;
  return true;
}

// DOOR.SYS line 1: "COM0:" and "COMn:" hand over standard I/O here (no board
// on this system has a serial line for a door), "COMn:SOCKETnnn" a socket.
bool TakePort(Reader& in, DropCall& call) {
  std::string port = Trimmed(in.Text(1));
  std::string upper = port;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<uint8_t>(c)));
  size_t digits = upper.find_first_not_of("0123456789", 3);
  if (!upper.starts_with("COM") || digits == 3 || HasControl(port)) {
    bool shown = !HasControl(port) && port.size() <= 20;
    return in.Fail(1, "port" + (shown ? " \"" + port + "\"" : std::string()) + " is not COMn:");
  }
  std::string rest = digits == std::string::npos ? "" : upper.substr(digits);
  if (rest.starts_with(":")) rest.erase(0, 1);
  if (rest.starts_with("SOCKET") && rest.size() > 6 &&
      rest.find_first_not_of("0123456789", 6) == std::string::npos) {
    int socket = Clamp(std::stoll(rest.substr(6, 12)), 0, INT32_MAX);
    if (socket > 0) {
      call.Line = HandOver::Socket;
      call.Socket = socket;
      call.SocketLine = 1;
    }
  }
  return true;
}

bool ReadDoorSys(const std::vector<std::string>& lines, DropCall& call, DropProblem& problem) {
  Reader in(lines, problem);
  call.Door32 = false;
  int64_t baud, security, seconds, minutes, pageLength;
  if (!TakePort(in, call) || !in.NumberOr(2, "baud rate", 0, baud) || !TakeNode(in, 4, call))
    return false;
  call.BaudRate = static_cast<long>(std::max<int64_t>(baud, 0));
  if (!in.Name(10, call.Name)) return false;
  if (lines.size() >= 36 && !in.Name(36, call.Alias)) return false;
  if (!ChooseName(in, 10, call)) return false;
  call.City = Printable(NameInCp437(in.Text(11)));
  if (!in.Number(15, "security level", security)) return false;
  call.Security = Clamp(security, 0, 255);
  // Line 19 holds minutes; line 18 (seconds) stands in when it is empty.
  if (Trimmed(in.Text(19)).empty()) {
    if (!in.Number(18, "seconds left", seconds)) return false;
    minutes = seconds / 60;
  } else if (!in.Number(19, "minutes left", minutes)) {
    return false;
  }
  call.MinutesLeft = Clamp(minutes, 0, MaxMinutes);
  std::string graphics = Trimmed(in.Text(20));
  call.Ansi = !SameName(graphics, "NG") && !SameName(graphics, "7E");
  if (!in.NumberOr(21, "page length", 23, pageLength)) return false;
  call.PageLength = Clamp(pageLength, 0, 255);
  return true;
}

bool ParseDoorSys(std::vector<std::string> lines, DropCall& call, DropProblem& problem) {
  // One board leaves out line 5 (the DTE rate): its line 9 is the name where
  // the others have the caller-alarm flag, after four Y/N flags. It is read
  // with the line put back, and a problem named by the file's own line.
  bool shifted = lines.size() >= 9 && !IsYesNo(lines[8]) && IsYesNo(lines[4]) && IsYesNo(lines[7]);
  if (lines.size() + (shifted ? 1 : 0) < DoorSysLines) {
    problem.What = std::to_string(lines.size()) + " lines; a DOOR.SYS has 52 (or " +
                   std::to_string(DoorSysLines) + ")";
    return false;
  }
  if (shifted) lines.insert(lines.begin() + 4, "");
  bool ok = ReadDoorSys(lines, call, problem);
  if (!ok && shifted && problem.Line > 5) problem.Line--;
  return ok;
}

}  // namespace

std::string DropProblemText(const std::string& file, const DropProblem& problem) {
  if (problem.Line == 0) return file + ": " + problem.What;
  return file + " line " + std::to_string(problem.Line) + ": " + problem.What;
}

std::string NameInCp437(const std::string& name) {
  std::string out;
  size_t i = 0;
  bool wide = false;
  // Only a whole valid UTF-8 text is converted; anything else is taken as it is.
  while (i < name.size()) {
    uint8_t lead = static_cast<uint8_t>(name[i]);
    int more = lead < 0x80             ? 0
               : (lead & 0xE0) == 0xC0 ? 1
               : (lead & 0xF0) == 0xE0 ? 2
               : (lead & 0xF8) == 0xF0 ? 3
                                       : -1;
    if (more < 0 || i + static_cast<size_t>(more) >= name.size()) return name;
    char32_t code = more == 0 ? lead : lead & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      uint8_t next = static_cast<uint8_t>(name[i + k]);
      if ((next & 0xC0) != 0x80) return name;
      code = (code << 6) | (next & 0x3F);
    }
    static const char32_t Least[] = {0, 0x80, 0x800, 0x10000};
    if (code < Least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return name;
    wide = wide || more > 0;
    int byte = UnicodeToCp437(code);
    // A character the code page lacks, or one it would hold as a control byte.
    out += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    i += static_cast<size_t>(more) + 1;
  }
  return wide ? out : name;
}

bool FindDropFile(const std::string& path, std::string& found, DropProblem& problem) {
  problem = DropProblem{};
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    problem.What = "no such file or folder";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    found = path;
    return true;
  }
  // A board may leave the drop file of an earlier door in the folder and
  // never remove it: the one written last is this call's.
  std::string folder = path.ends_with("/") ? path : path + "/";
  bool any = false;
  struct timespec newest {};
  for (const char* name : {"DOOR32.SYS", "DOOR.SYS"}) {
    std::string candidate = HostPath(folder + name);
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    bool newer = info.st_mtim.tv_sec > newest.tv_sec ||
                 (info.st_mtim.tv_sec == newest.tv_sec && info.st_mtim.tv_nsec > newest.tv_nsec);
    if (!any || newer) {
      found = candidate;
      newest = info.st_mtim;
      any = true;
    }
  }
  if (any) return true;
  problem.What = "no DOOR32.SYS or DOOR.SYS in this folder";
  return false;
}

bool ParseDropFile(const std::string& name, const std::string& bytes, DropCall& call,
                   DropProblem& problem) {
  call = DropCall{};
  problem = DropProblem{};
  if (bytes.size() > LargestDropFile) {
    problem.What = "too large for a drop file";
    return false;
  }
  std::vector<std::string> lines = Lines(bytes);
  bool blank = std::all_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return Trimmed(line).empty(); });
  if (blank) {
    problem.What = "empty";
    return false;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string::npos) {
      problem.Line = static_cast<int>(i) + 1;
      problem.What = "binary data, not a drop file";
      return false;
    }
  }
  std::string base = BaseName(name);
  bool doorSys = SameName(base, "DOOR.SYS") ||
                 (!SameName(base, "DOOR32.SYS") && lines.size() >= DoorSysLines - 1);
  return doorSys ? ParseDoorSys(lines, call, problem) : ParseDoor32(lines, call, problem);
}

bool ReadDropFile(const std::string& path, DropCall& call, DropProblem& problem) {
  std::string bytes, why;
  if (!ReadRegularFile(path, LargestDropFile, bytes, why)) {
    call = DropCall{};
    call.File = path;
    problem = DropProblem{0, why.starts_with("is larger") ? "too large for a drop file" : why};
    return false;
  }
  bool ok = ParseDropFile(path, bytes, call, problem);
  call.File = path;
  return ok;
}
