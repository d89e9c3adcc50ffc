// The caller's character set. The door's text is code page 437; a caller on
// a UTF-8 terminal receives it as UTF-8, and what such a caller types arrives
// as code page 437. The local screen, files and the board stay code page 437.
// Also the terminal's answers to the door's cursor position requests, which
// are never taken as keys.
// Only the caller text of DisplayText and the keys read through the serial
// driver are converted; SendRemote itself and the line device pass bytes as
// they are, so a file transfer goes around the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/door_state.h"

enum class CallerCharset { Cp437, Utf8 };

// Door text to UTF-8 as a VT-family terminal needs it: glyph bytes become
// their Unicode characters, the control bytes the door means as controls
// stay, and a clear screen is followed by a cursor-home (such a terminal
// leaves the cursor where it was). Keeps state across calls, because a
// clear-screen sequence may be cut between two texts.
class Utf8Encoder {
 public:
  void Encode(const char* data, size_t size, std::string& out);
  void Reset() { clearMatched_ = 0; }

 private:
  size_t clearMatched_ = 0;  // bytes of ESC [ 2 J seen so far
};

// UTF-8 typed by the caller to code page 437 keys. A character without an
// equivalent, a broken sequence and a character that would read as a control
// or a reserved key code become "?"; a sequence may be cut between reads.
class Utf8Decoder {
 public:
  // Decodes size bytes into out, which must have room for size + 1 bytes;
  // returns the number of keys written.
  size_t Decode(const uint8_t* in, size_t size, uint8_t* out);
  void Reset() { need_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t least_ = 0;  // smallest code the sequence may encode (no overlong forms)
  int need_ = 0;        // continuation bytes still expected
};

// Sets the character set of the call: the conversion both ways follows it.
void SetCallerCharset(CallerCharset set);

// Chooses the set at the start of a remote call from KORVA_CHARSET: "cp437",
// "utf8" or "auto" (the default), which asks the caller's terminal where its
// cursor is before and after one two-byte UTF-8 character. Nothing the probe
// writes stays visible.
void ChooseCallerCharset();

// Sends door text to the caller in the call's character set.
void SendCallerText(const char* data, size_t size);
// The same for a block of many lines, sent whole (SendRemoteBlock).
void SendCallerBlock(const char* data, size_t size);

// Keys from the caller's side of the line with every cursor position report
// (ESC [ row ; col R) taken out, wherever in the call it arrives: an answer
// to the probe that comes after its wait, or one a terminal sends by itself.
// Bytes that may begin a report are held back a moment for the rest of it.
bool CallerKeyReady();
// The next key (NoKey when none is ready; CarrierLostKey as the driver gives it).
Key ReadCallerKey();
// Bytes are held back that may still begin a report: a wait should look
// again soon, as they become keys after a moment.
bool CallerBytesHeld();
// Forgets held bytes and keys not read yet (after a transfer program, or a test).
void ResetCallerKeys();
