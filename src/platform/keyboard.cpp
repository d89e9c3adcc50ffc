#include "platform/keyboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include "platform/cp437.h"
#include "platform/wait.h"

namespace {


// How often LocalKeyQueued may look at the descriptor, and how long a lone
// ESC waits for the rest of a sequence.
constexpr int64_t LookIntervalMs = 3;
constexpr int EscapeWaitMs = 40;
constexpr size_t MaxSequence = 16;

constexpr uint8_t ScanF1 = 0x3B, ScanShiftF1 = 0x54, ScanCtrlF1 = 0x5E, ScanAltF1 = 0x68;
constexpr uint8_t ScanHome = 0x47, ScanUp = 0x48, ScanPgUp = 0x49, ScanLeft = 0x4B, ScanRight = 0x4D,
                  ScanEnd = 0x4F, ScanDown = 0x50, ScanPgDn = 0x51, ScanIns = 0x52, ScanDel = 0x53,
                  ScanShiftTab = 0x0F;

struct Keyboard {
  int fd = -1;
  bool ownFd = false;     // opened here (KORVA_LOCAL_KEYS), so closed here
  bool fromFile = false;  // bytes in the KORVA_LOCAL_KEYS format, else a terminal's
  bool pendingZero = false;
  KeyDecoder decoder;
  std::deque<BiosKey> queue;
  int64_t lastLookMs = INT64_MIN / 2;  // coarse clock: looked at per output line
};

Keyboard keyboard;

BiosKey Extended(uint8_t scan) { return BiosKey{0, scan}; }

// The F-key of number 1..10 with an xterm modifier value (2 shift, 3 alt, 5 ctrl).
BiosKey FunctionKey(int number, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t base = (bits & 4) ? ScanCtrlF1 : (bits & 2) ? ScanAltF1 : (bits & 1) ? ScanShiftF1 : ScanF1;
  return Extended(static_cast<uint8_t>(base + number - 1));
}

int AltScan(uint8_t ch) {
  static const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const int starts[] = {0x10, 0x1E, 0x2C};
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i)
      if (rows[r][i] == ch) return starts[r] + i;
  if (ch >= '1' && ch <= '9') return 0x78 + (ch - '1');
  if (ch == '0') return 0x81;
  return -1;
}

// The numbers of a sequence's parameter part ("15;2" -> 15, 2); absent ones are 0.
void ReadNumbers(const std::string& params, int& first, int& second) {
  first = second = 0;
  int* target = &first;
  for (char c : params) {
    if (c == ';') {
      if (target == &second) break;
      target = &second;
    } else if (c >= '0' && c <= '9' && *target < 1000) {
      *target = *target * 10 + (c - '0');
    }
  }
}

// Keys named by "ESC [ n ~".
bool TildeKey(int n, int modifier, BiosKey& key) {
  static const int shiftFKeys[] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  switch (n) {
    case 1: case 7: key = Extended(ScanHome); return true;
    case 2: key = Extended(ScanIns); return true;
    case 3: key = Extended(ScanDel); return true;
    case 4: case 8: key = Extended(ScanEnd); return true;
    case 5: key = Extended(ScanPgUp); return true;
    case 6: key = Extended(ScanPgDn); return true;
    default: break;
  }
  if (n >= 11 && n <= 15) { key = FunctionKey(n - 10, modifier); return true; }
  if (n >= 17 && n <= 21) { key = FunctionKey(n - 11, modifier); return true; }
  // The Linux console and rxvt send Shift-F1..F10 as the codes after F10.
  for (int i = 0; i < 10; ++i)
    if (shiftFKeys[i] == n) { key = FunctionKey(i + 1, 2); return true; }
  return false;
}

// Keys named by a final letter, after "ESC [" or "ESC O".
bool LetterKey(char final, int modifier, BiosKey& key) {
  switch (final) {
    case 'A': key = Extended(ScanUp); return true;
    case 'B': key = Extended(ScanDown); return true;
    case 'C': key = Extended(ScanRight); return true;
    case 'D': key = Extended(ScanLeft); return true;
    case 'H': key = Extended(ScanHome); return true;
    case 'F': key = Extended(ScanEnd); return true;
    case 'P': case 'Q': case 'R': case 'S': key = FunctionKey(final - 'P' + 1, modifier); return true;
    case 'Z': key = Extended(ScanShiftTab); return true;
    default: return false;
  }
}

// A complete sequence, ESC included; unknown ones give no key.
void FinishSequence(const std::string& seq, std::vector<BiosKey>& out) {
  BiosKey key;
  char final = seq.back();
  if (seq.size() == 4 && seq[2] == '[') {  // Linux console F1..F5: ESC [ [ A..E
    if (final >= 'A' && final <= 'E') out.push_back(FunctionKey(final - 'A' + 1, 1));
    return;
  }
  int first, second;
  ReadNumbers(seq.substr(2, seq.size() - 3), first, second);
  bool found;
  if (seq[1] == '[' && final == '~')
    found = TildeKey(first, second, key);
  else  // "ESC [ 1 ; 2 P" carries the modifier second, "ESC O 2 P" first
    found = LetterKey(final, second ? second : first, key);
  if (found) out.push_back(key);
}

size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void FinishUtf8(const std::string& bytes, std::vector<BiosKey>& out) {
  char32_t code = static_cast<uint8_t>(bytes[0]) & (0x7F >> bytes.size());
  for (size_t i = 1; i < bytes.size(); ++i) code = (code << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3F);
  int ch = UnicodeToCp437(code);
  if (ch > 0) out.push_back(BiosKey{static_cast<uint8_t>(ch), 0});
}

void PlainByte(uint8_t ch, std::vector<BiosKey>& out) {
  // Ctrl-@ sends NUL; the BIOS gives it as an extended key (scan 3), since a
  // 0 character with no scan code would take the next key as its scan code.
  if (ch == 0) {
    out.push_back(BiosKey{0, 3});
    return;
  }
  out.push_back(BiosKey{ch == 0x7F ? uint8_t{8} : ch, 0});  // the Backspace key sends DEL
}

void DecodeByte(KeyDecoder& d, uint8_t ch, std::vector<BiosKey>& out) {
  std::string& p = d.pending;
  if (d.discarding) {
    if (ch >= 0x20 && ch <= 0x3F) return;
    d.discarding = false;
    if (ch <= 0x7E && ch >= 0x40) return;
  }
  if (p.empty()) {
    if (ch == 27 || Utf8Length(ch) > 0)
      p += static_cast<char>(ch);
    else if (ch < 0x80)
      PlainByte(ch, out);
    return;  // stray UTF-8 continuation bytes are dropped
  }
  if (p[0] != 27) {  // inside a UTF-8 character
    if ((ch & 0xC0) != 0x80) {
      p.clear();
      DecodeByte(d, ch, out);
      return;
    }
    p += static_cast<char>(ch);
    if (p.size() == Utf8Length(static_cast<uint8_t>(p[0]))) {
      FinishUtf8(p, out);
      p.clear();
    }
    return;
  }
  if (p.size() == 1) {
    if (ch == '[' || ch == 'O') {
      p += static_cast<char>(ch);
    } else if (ch == 27) {
      out.push_back(BiosKey{27, 0});  // the first ESC stood alone
    } else if (int scan = AltScan(ch); scan >= 0) {
      out.push_back(Extended(static_cast<uint8_t>(scan)));
      p.clear();
    } else {
      out.push_back(BiosKey{27, 0});
      p.clear();
      DecodeByte(d, ch, out);
    }
    return;
  }
  p += static_cast<char>(ch);
  bool linuxFKey = p.size() == 3 && p[1] == '[' && ch == '[';
  if (linuxFKey) return;
  if (ch >= 0x40 && ch <= 0x7E) {
    FinishSequence(p, out);
    p.clear();
  } else if (ch < 0x20 || ch > 0x7E) {
    p.clear();  // not a key sequence after all
  } else if (p.size() > MaxSequence) {
    p.clear();
    d.discarding = true;
  }
}

void QueueRawByte(uint8_t ch) {
  if (keyboard.pendingZero) {
    keyboard.pendingZero = false;
    if (ch != 0) keyboard.queue.push_back(Extended(ch));
  } else if (ch == 0) {
    keyboard.pendingZero = true;
  } else {
    keyboard.queue.push_back(BiosKey{ch, 0});
  }
}

void QueueDecoded(const std::vector<BiosKey>& keys) {
  for (const BiosKey& k : keys) keyboard.queue.push_back(k);
}

void StopReading() {
  if (keyboard.fd >= 0) {
    SetWaitDescriptor(WaitKeyboard, -1);
    if (keyboard.ownFd) close(keyboard.fd);
  }
  keyboard.fd = -1;
  keyboard.ownFd = false;
}

bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Reads what the descriptor holds; false at its end (the keyboard is then empty).
bool ReadSome() {
  char buf[512];
  ssize_t n = read(keyboard.fd, buf, sizeof buf);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  if (keyboard.fromFile) {
    for (ssize_t i = 0; i < n; ++i) QueueRawByte(static_cast<uint8_t>(buf[i]));
  } else {
    std::vector<BiosKey> keys;
    DecodeTerminalKeys(keyboard.decoder, buf, static_cast<size_t>(n), keys);
    QueueDecoded(keys);
  }
  return true;
}

void LookAtDescriptor() {
  if (keyboard.fd < 0 || !Readable(keyboard.fd, 0)) return;
  if (!ReadSome()) {
    StopReading();
    return;
  }
  // An escape sequence cut in two: the rest follows at once, a lone ESC does not.
  while (!keyboard.fromFile && !keyboard.decoder.pending.empty()) {
    if (!Readable(keyboard.fd, EscapeWaitMs) || !ReadSome()) {
      std::vector<BiosKey> keys;
      FlushKeyDecoder(keyboard.decoder, keys);
      QueueDecoded(keys);
      break;
    }
  }
}

}  // namespace

void DecodeTerminalKeys(KeyDecoder& decoder, const char* bytes, size_t length, std::vector<BiosKey>& out) {
  for (size_t i = 0; i < length; ++i) DecodeByte(decoder, static_cast<uint8_t>(bytes[i]), out);
}

void FlushKeyDecoder(KeyDecoder& decoder, std::vector<BiosKey>& out) {
  const std::string& p = decoder.pending;
  if (p.size() == 1 && p[0] == 27) {
    out.push_back(BiosKey{27, 0});
  } else if (p.size() == 2 && p[0] == 27) {
    out.push_back(Extended(static_cast<uint8_t>(p[1] == 'O' ? 0x18 : 0x1A)));  // Alt-O, Alt-[
  }
  decoder.pending.clear();
  decoder.discarding = false;
}

bool OpenLocalKeysFile() {
  const char* path = getenv("KORVA_LOCAL_KEYS");
  if (!path || !*path) return false;
  StopReading();
  keyboard.fromFile = true;
  keyboard.pendingZero = false;
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    keyboard.fd = fd;
    keyboard.ownFd = true;
    SetWaitDescriptor(WaitKeyboard, fd);
  }
  return true;
}

void UseTerminalKeyboard(int fd) {
  StopReading();
  keyboard.fromFile = false;
  keyboard.decoder = KeyDecoder{};
  if (fd < 0) return;
  keyboard.fd = fd;
  keyboard.ownFd = false;
  SetWaitDescriptor(WaitKeyboard, fd);
}

bool LocalKeysFromFile() { return keyboard.fromFile; }

bool LocalKeyQueued(bool lookNow) {
  if (!keyboard.queue.empty()) return true;
  if (keyboard.fd < 0) return false;
  int64_t now = CoarseMs();
  if (!lookNow && now - keyboard.lastLookMs < LookIntervalMs) return false;
  keyboard.lastLookMs = now;
  LookAtDescriptor();
  return !keyboard.queue.empty();
}

BiosKey TakeLocalKey() {
  BiosKey key = keyboard.queue.front();
  keyboard.queue.pop_front();
  return key;
}

void PushLocalKeys(const std::string& bytes) {
  for (char c : bytes) QueueRawByte(static_cast<uint8_t>(c));
}

void ResetLocalKeyboard() {
  StopReading();
  keyboard = Keyboard{};
}
