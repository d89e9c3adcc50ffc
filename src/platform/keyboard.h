// The sysop's keyboard as BIOS key codes: a character code, or 0 and a scan
// code for an extended key. Keys come from the file or FIFO named by
// KORVA_LOCAL_KEYS (bytes as typed, an extended key as a 0 byte and its scan
// code), from the sysop terminal (escape sequences decoded), or from tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BiosKey {
  uint8_t ch = 0;
  uint8_t scan = 0;  // meaningful when ch is 0
  bool operator==(const BiosKey&) const = default;
};

// Turns a terminal's key bytes into BIOS keys. Bytes of an unfinished escape
// sequence wait in pending until more bytes come or FlushKeyDecoder is called
// (a lone ESC is told from a sequence only by the pause after it).
struct KeyDecoder {
  std::string pending;
  bool discarding = false;  // inside an overlong sequence, until its final byte
};
void DecodeTerminalKeys(KeyDecoder& decoder, const char* bytes, size_t length, std::vector<BiosKey>& out);
void FlushKeyDecoder(KeyDecoder& decoder, std::vector<BiosKey>& out);

// Opens KORVA_LOCAL_KEYS when it is set; true when it was (it then replaces
// the terminal's keyboard).
bool OpenLocalKeysFile();
// Reads keys from a terminal descriptor (the sysop terminal's input); -1
// stops reading it, keeping the keys already queued.
void UseTerminalKeyboard(int fd);
// True when keys come from KORVA_LOCAL_KEYS.
bool LocalKeysFromFile();

// A key is queued. Looks at the keyboard descriptor at most every few
// milliseconds of real time; lookNow forces a look.
bool LocalKeyQueued(bool lookNow = false);
// Takes the next queued key; the queue must not be empty.
BiosKey TakeLocalKey();
// Queues keys in the KORVA_LOCAL_KEYS byte format (test seam).
void PushLocalKeys(const std::string& bytes);

// Closes the keyboard descriptor and empties the queue.
void ResetLocalKeyboard();
