#include "callerio/charset.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/serial.h"
#include "kit/door_state.h"
#include "platform/cp437.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

constexpr size_t MaxSendText = 255;
constexpr size_t TypeAheadMax = 128;
// How long the terminal has to answer one cursor position request.
constexpr int32_t ProbeAnswerMs = 1500;
constexpr char ClearScreenSequence[] = "\x1b[2J";

Utf8Encoder encoder;
size_t cp437ClearMatched = 0;  // bytes of ESC [ 2 J seen in code page 437 text
Utf8Decoder decoder;
std::string encoded;

// The bytes below 0x20 that the door sends as controls: NUL, BEL, BS, TAB,
// LF, FF, CR and ESC. Every other byte is drawn as a glyph.
bool IsControl(uint8_t byte) {
  return byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 12 ||
         byte == 13 || byte == 27;
}

// The UTF-8 form of every byte of the door's text, built once.
struct Utf8Forms {
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<uint8_t, 256> length{};

  Utf8Forms() {
    for (int b = 0; b < 256; ++b) {
      std::string form;
      if (b < 0x7F && (b >= 0x20 || IsControl(static_cast<uint8_t>(b)))) {
        form = std::string(1, static_cast<char>(b));
      } else {
        AppendUtf8(form, Cp437ToUnicode(static_cast<uint8_t>(b)));
      }
      std::copy(form.begin(), form.end(), bytes[b].begin());
      length[b] = static_cast<uint8_t>(form.size());
    }
  }
};

const Utf8Forms& Forms() {
  static const Utf8Forms forms;
  return forms;
}

// The key for a typed character: its code page 437 byte, or "?" when it has
// none or would read as a control.
uint8_t KeyFor(char32_t code) {
  int byte = UnicodeToCp437(code);
  if (byte < 0x80) return '?';
  return static_cast<uint8_t>(byte);
}

size_t DecodeKeys(const uint8_t* in, size_t size, uint8_t* out) {
  return decoder.Decode(in, size, out);
}

void ApplyConversion() {
  SetReceiveDecoder(door.Utf8Caller ? DecodeKeys : nullptr);
}

enum class Report { Partial, Complete, NotOne };

// Looks at the bytes of a possible cursor position report, ESC [ row ; col R.
Report ParseReport(const std::string& text, int& row, int& col) {
  if (text.empty()) return Report::Partial;
  if (text[0] != '\x1b') return Report::NotOne;
  if (text.size() == 1) return Report::Partial;
  if (text[1] != '[') return Report::NotOne;
  int numbers[2] = {0, 0};
  int field = 0;
  size_t digits = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9' && digits < 4) {
      numbers[field] = numbers[field] * 10 + (c - '0');
      ++digits;
    } else if (c == ';' && field == 0) {
      field = 1;
      digits = 0;
    } else if (c == 'R' && field == 1 && digits > 0) {
      row = numbers[0];
      col = numbers[1];
      return i + 1 == text.size() ? Report::Complete : Report::NotOne;
    } else {
      return Report::NotOne;
    }
  }
  return Report::Partial;
}

// The caller's bytes on their way to becoming keys: those that may begin a
// cursor position report are held until the report is whole (and dropped)
// or turns out to be keys after all. A terminal sends a report in one piece,
// so held bytes that see nothing more for a moment are keys (a lone ESC).
constexpr int32_t HoldMs = 250;
std::string held;
int32_t heldSinceMs = 0;
std::string callerKeys;  // released keys, read first

// Takes one byte; true when it completed a report.
bool TakeCallerByte(uint8_t byte, int& row, int& col) {
  held += static_cast<char>(byte);
  heldSinceMs = MsOfDay();
  Report report = ParseReport(held, row, col);
  if (report == Report::Complete) {
    held.clear();
    return true;
  }
  if (report == Report::NotOne) {
    // A new report may begin with this byte.
    bool escape = byte == 0x1b;
    callerKeys += held.substr(0, held.size() - (escape ? 1 : 0));
    held = escape ? "\x1b" : "";
  }
  return false;
}

void ReleaseStaleBytes() {
  int32_t now = MsOfDay();
  if (!held.empty() && (now - heldSinceMs > HoldMs || now < heldSinceMs)) {
    callerKeys += held;
    held.clear();
  }
}

// Sends a probe text to the caller at once.
void SendProbe(const std::string& text) {
  SendRemote(text);
  FlushOutput();
}

// Waits for a cursor position report. Other bytes that come meanwhile are
// keys the caller typed early. A report still coming when the wait ends is
// dropped whenever the rest of it arrives.
bool AwaitCursorReport(int& row, int& col) {
  int32_t start = MsOfDay();
  for (;;) {
    while (RemoteCharReady()) {
      Key key = ReadRemoteChar();
      if (key == CarrierLostKey) return false;
      if (TakeCallerByte(static_cast<uint8_t>(key), row, col)) return true;
    }
    if (!CarrierPresent()) return false;
    int32_t now = MsOfDay();
    if (now - start > ProbeAnswerMs || now < start) return false;
    GiveUpTime();
  }
}

std::string CursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// Asks the terminal how wide one two-byte UTF-8 character is drawn: one
// column on a UTF-8 terminal, two on a code page 437 one. Every answer that
// is missing or odd means code page 437.
CallerCharset ProbeTerminal() {
  int row = 0, col = 0;
  SendProbe("\x1b[6n");
  if (!AwaitCursorReport(row, col)) return CallerCharset::Cp437;
  // U+00E9, or the two glyphs of code page 437 bytes 0xC3 0xA9.
  SendProbe("\xC3\xA9\x1b[6n");
  int rowAfter = 0, colAfter = 0;
  bool answered = AwaitCursorReport(rowAfter, colAfter);
  int moved = answered && rowAfter == row ? colAfter - col : 0;
  // Rub out what the character left: exactly its cells when the answer told
  // how many, otherwise the rest of the line.
  std::string rubOut =
      moved == 1 || moved == 2 ? std::string(static_cast<size_t>(moved), ' ') : "\x1b[K";
  SendProbe(CursorTo(row, col) + rubOut + CursorTo(row, col));
  return moved == 1 ? CallerCharset::Utf8 : CallerCharset::Cp437;
}

// Sends code page 437 text as it is, with a cursor-home after each clear
// screen: a VT-family terminal leaves the cursor where it was, and the next
// screen would land over old text. The sequence may be cut between texts.
template <typename Send>
void SendHomingClears(const char* data, size_t size, Send send) {
  size_t from = 0;
  for (size_t i = 0; i < size; ++i) {
    // Outside a sequence, straight to the next ESC: listings are long.
    if (cp437ClearMatched == 0) {
      const void* escape = std::memchr(data + i, '\x1b', size - i);
      if (escape == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(escape) - data);
    }
    if (data[i] == ClearScreenSequence[cp437ClearMatched]) {
      if (++cp437ClearMatched == sizeof ClearScreenSequence - 1) {
        send(data + from, i + 1 - from);
        send("\x1b[H", 3);
        from = i + 1;
        cp437ClearMatched = 0;
      }
    } else {
      cp437ClearMatched = data[i] == '\x1b' ? 1 : 0;
    }
  }
  if (from < size) send(data + from, size - from);
}

}  // namespace

void Utf8Encoder::Encode(const char* data, size_t size, std::string& out) {
  const Utf8Forms& forms = Forms();
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = static_cast<uint8_t>(data[i]);
    out.append(forms.bytes[byte].data(), forms.length[byte]);
    if (data[i] == ClearScreenSequence[clearMatched_]) {
      if (++clearMatched_ == sizeof ClearScreenSequence - 1) {
        out += "\x1b[H";
        clearMatched_ = 0;
      }
    } else {
      clearMatched_ = data[i] == '\x1b' ? 1 : 0;
    }
  }
}

size_t Utf8Decoder::Decode(const uint8_t* in, size_t size, uint8_t* out) {
  size_t keys = 0;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = in[i];
    if (need_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--need_ == 0) out[keys++] = code_ < least_ ? '?' : KeyFor(code_);
        continue;
      }
      // The sequence broke off: it counts as one unknown character, and this
      // byte is read afresh.
      need_ = 0;
      out[keys++] = '?';
    }
    if (byte < 0x80) {
      out[keys++] = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      code_ = byte & 0x1F;
      least_ = 0x80;
      need_ = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      code_ = byte & 0x0F;
      least_ = 0x800;
      need_ = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      code_ = byte & 0x07;
      least_ = 0x10000;
      need_ = 3;
    } else {
      out[keys++] = '?';
    }
  }
  return keys;
}

void SetCallerCharset(CallerCharset set) {
  door.Utf8Caller = set == CallerCharset::Utf8;
  encoder.Reset();
  decoder.Reset();
  cp437ClearMatched = 0;
  ApplyConversion();
}

void ChooseCallerCharset() {
  const char* setting = getenv("KORVA_CHARSET");
  std::string choice = setting != nullptr ? UpperCased(setting) : "AUTO";
  CallerCharset set = CallerCharset::Cp437;
  if (choice == "UTF8" || choice == "UTF-8") {
    set = CallerCharset::Utf8;
  } else if (choice != "CP437" && !door.LocalMode && !door.CallEnded && door.GraphicsMode) {
    // Without ANSI the terminal could not answer, and would show the request.
    set = ProbeTerminal();
  }
  SetCallerCharset(set);
  // Keys typed during the probe arrived undecoded: they go ahead of the rest.
  std::string earlyKeys;
  earlyKeys.swap(callerKeys);
  if (earlyKeys.empty()) return;
  if (set == CallerCharset::Utf8) {
    std::string keys(earlyKeys.size() + 1, '\0');
    size_t n = decoder.Decode(reinterpret_cast<const uint8_t*>(earlyKeys.data()), earlyKeys.size(),
                              reinterpret_cast<uint8_t*>(keys.data()));
    earlyKeys = keys.substr(0, n);
  }
  door.TypeAhead = (door.TypeAhead + earlyKeys).substr(0, TypeAheadMax);
}

void SendCallerText(const char* data, size_t size) {
  if (!door.Utf8Caller) {
    SendHomingClears(data, size, [](const char* part, size_t n) { SendRemote(part, n); });
    return;
  }
  encoded.clear();
  encoder.Encode(data, size, encoded);
  for (size_t at = 0; at < encoded.size(); at += MaxSendText)
    SendRemote(encoded.data() + at, std::min(MaxSendText, encoded.size() - at));
}

void SendCallerBlock(const char* data, size_t size) {
  if (!door.Utf8Caller) {
    SendHomingClears(data, size, [](const char* part, size_t n) { SendRemoteBlock(part, n); });
    return;
  }
  encoded.clear();
  encoder.Encode(data, size, encoded);
  SendRemoteBlock(encoded.data(), encoded.size());
}

bool CallerKeyReady() {
  if (!callerKeys.empty()) return true;
  int row = 0, col = 0;
  while (callerKeys.empty() && RemoteCharReady()) {
    Key key = ReadRemoteChar();
    if (key == CarrierLostKey) break;
    TakeCallerByte(static_cast<uint8_t>(key), row, col);
  }
  ReleaseStaleBytes();
  return !callerKeys.empty();
}

Key ReadCallerKey() {
  if (callerKeys.empty() && !CallerKeyReady()) return NoKey;
  uint8_t key = static_cast<uint8_t>(callerKeys[0]);
  callerKeys.erase(0, 1);
  return key;
}

bool CallerBytesHeld() {
  return !held.empty();
}

void ResetCallerKeys() {
  held.clear();
  callerKeys.clear();
}
