/*
 * Text, number and path helpers with no state of their own; each date and time text reads the
 * clock separately, and the path helpers pick "/" or "\" from the text itself.
 */
#include "support/strings.h"

#include <cstdlib>

#include "platform/clock.h"

std::string Cut(const std::string& text, size_t n) {
  return text.size() <= n ? text : text.substr(0, n);
}

std::string TwoDigits(int n) {
  // Only the last two digits show: the year 2024 gives 124 and then "24".
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

std::string DayText() { return TwoDigits(ClockNow().day); }
std::string MonthText() { return TwoDigits(ClockNow().month); }
std::string YearText() { return TwoDigits(ClockNow().year - 1900); }

std::string DateText() {
  ClockTime now = ClockNow();
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year - 1900);
}

std::string TimeText() {
  ClockTime now = ClockNow();
  return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
}

std::string IntToStr(int16_t n) { return std::to_string(n); }

std::string LongToStr(int32_t n) { return Cut(std::to_string(n), 10); }

std::string HexWord(uint16_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  // Fills from the right, one hex digit per four bits: 0x1A2 gives "01A2".
  for (int i = 3; i >= 0; --i, n >>= 4) text[i] = digits[n & 15];
  return text;
}

// Numbers too large for 32 bits stop at the largest value.
int32_t DigitsValue(const std::string& text) {
  int64_t value = 0;
  for (char c : Cut(text, 128)) {
    // Non-digits are skipped, not stopped at: "-12" and "1a2" both give 12.
    if (c < '0' || c > '9') continue;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

int16_t DigitsInt(const std::string& text) {
  // The low 16 bits are taken as signed: 40000 gives −25536.
  return static_cast<int16_t>(static_cast<uint16_t>(DigitsValue(text) & 0xFFFF));
}

uint16_t DigitsWord(const std::string& text) {
  return static_cast<uint16_t>(DigitsValue(text) & 0xFFFF);
}

void UpperCase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string UpperCased(std::string text) {
  UpperCase(text);
  return text;
}

void TrimRight(std::string& text) {
  size_t end = text.size();
  while (end > 0 && static_cast<uint8_t>(text[end - 1]) <= 32) --end;
  text.resize(end);
}

void TrimLeft(std::string& text) {
  size_t start = 0;
  while (start < text.size() && static_cast<uint8_t>(text[start]) <= 32) ++start;
  text.erase(0, start);
}

std::string PadRight(const std::string& text, int n) {
  if (n > 80) n = 80;
  if (n <= 0) return "";
  // A space always follows the text before the cut, so "abc" padded to 5 is "abc  " and padded to
  // 2 is "ab"; n is at most 80.
  std::string padded = Cut(text, 80) + " ";
  if (padded.size() < static_cast<size_t>(n)) padded.append(n - padded.size(), ' ');
  return padded.substr(0, n);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // An LF at the very end opens no empty last line, and empty text gives no lines.
    start = end + 1;
  }
  return lines;
}

void ReplaceAll(std::string& text, const std::string& oldText, const std::string& newText) {
  std::string from = Cut(oldText, 65);
  std::string to = Cut(newText, 65);
  if (from.empty()) return;
  // At most ten replacements are made, each searching from the start again, so a new text that
  // holds the old one is replaced again; the text is cut to 255 after each.
  for (int i = 0; i < 10; ++i) {
    size_t at = text.find(from);
    if (at == std::string::npos) return;
    text = Cut(text.substr(0, at) + to + text.substr(at + from.size()), 255);
  }
}

bool EnvIsOn(const char* name) {
  const char* value = getenv(name);
  return value && UpperCased(value) == "ON";
}

bool BitSet(uint8_t value, uint8_t mask) { return (value & mask) != 0; }

char SeparatorFor(const std::string& path) {
  return path.find('/') != std::string::npos && path.find('\\') == std::string::npos ? '/' : '\\';
}

std::string WithSeparator(const std::string& dir) {
  char separator = SeparatorFor(dir);
  if (!dir.empty() && dir.back() == separator) return dir;
  return dir + separator;
}

namespace {

bool PosixStyle(const std::string& path) { return SeparatorFor(path) == '/'; }

}  // namespace

// Paths are never cut: the host takes names far longer than DOS did.
std::string MakePath(const std::string& dir, const std::string& name) {
  return WithSeparator(dir) + name;
}

std::string JoinPath(const std::string& a, const std::string& b, const std::string& c) { return a + b + c; }

std::string FileNameOnly(const std::string& path) {
  if (PosixStyle(path)) return path.substr(path.rfind('/') + 1);
  // A DOS-style path is split only when it has a drive ("C:\DOS\X.TXT" gives "X.TXT") or is at
  // most two characters; any other, and one starting below 'A', comes back whole.
  bool full = path.size() <= 2 || path[1] == ':';
  if (!full || path.empty() || static_cast<uint8_t>(path[0]) < 65) return path;
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string DirOnly(const std::string& path) {
  if (PosixStyle(path)) return path.substr(0, path.rfind('/'));
  size_t cut = path.find_last_of("\\:");
  if (cut == std::string::npos) return "";
  std::string dir = path.substr(0, cut + 1);
  // The separator after a folder is dropped, but the colon of a drive stays: "C:\DOS\X" gives
  // "C:\DOS", and "C:X" gives "C:".
  if (dir.back() == '\\') dir.pop_back();
  return dir;
}
