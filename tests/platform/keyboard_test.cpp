/*
 * Tests key input in the BIOS form, where a key is a character with a scan code and an extended
 * key has character 0. KeyDecoder turns terminal bytes (xterm, vt and Linux-console escape
 * sequences, DEL, NUL, UTF-8) into such keys, holding an unfinished sequence between calls until
 * more bytes or FlushKeyDecoder arrive. The local queue takes raw bytes in which a 0 byte is
 * followed by a scan code, either pushed directly or read from the FIFO or file named by
 * KORVA_LOCAL_KEYS, and pairs the two bytes even when they arrive in separate reads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/door_test.h"
#include "platform/keyboard.h"

namespace {

using Keys = std::vector<BiosKey>;

// A plain key carries its character with scan code 0; an extended key carries character 0 and the
// scan code.
BiosKey Ch(uint8_t ch) { return BiosKey{ch, 0}; }
BiosKey Ext(uint8_t scan) { return BiosKey{0, scan}; }

// Flushing by default makes a held trailing ESC come out as a key, so "\x1b" alone yields Ch(27).
Keys Decode(const std::string& bytes, bool flush = true) {
  KeyDecoder decoder;
  Keys keys;
  DecodeTerminalKeys(decoder, bytes.data(), bytes.size(), keys);
  if (flush) FlushKeyDecoder(decoder, keys);
  return keys;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeys) {
  // F1 to F10 map to scans 0x3B to 0x44 and Shift-F1 to F10 to 0x54 to 0x5D. A modified arrow
  // keeps the plain arrow's scan. Unknown and overlong sequences vanish while the bytes after them
  // are kept, and UTF-8 characters become one code page 437 byte each or are dropped.
  const DecodeCase cases[] = {
      {"plain letters", "aZ1", {Ch('a'), Ch('Z'), Ch('1')}},
      {"Enter and Ctrl keys", "\r\x0b\x03", {Ch(13), Ch(11), Ch(3)}},
      {"Backspace key sends DEL", "\x7f", {Ch(8)}},
      {"Ctrl-@ is the BIOS extended key 3", std::string("\0a", 2), {Ext(0x03), Ch('a')}},
      {"xterm F1..F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E)}},
      {"xterm F5..F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Ext(0x3F), Ext(0x40), Ext(0x41), Ext(0x42), Ext(0x43), Ext(0x44)}},
      {"vt F1..F4", "\x1b[11~\x1b[14~", {Ext(0x3B), Ext(0x3E)}},
      {"Linux console F1..F5", "\x1b[[A\x1b[[E", {Ext(0x3B), Ext(0x3F)}},
      {"xterm Shift-F1, Shift-F4", "\x1b[1;2P\x1b[1;2S", {Ext(0x54), Ext(0x57)}},
      {"xterm Shift-F5, Shift-F10", "\x1b[15;2~\x1b[21;2~", {Ext(0x58), Ext(0x5D)}},
      {"old xterm Shift-F1", "\x1bO2P", {Ext(0x54)}},
      {"Linux console Shift-F1..F10", "\x1b[23~\x1b[26~\x1b[28~\x1b[34~", {Ext(0x54), Ext(0x57), Ext(0x58), Ext(0x5D)}},
      {"Ctrl-F1, Alt-F10", "\x1b[1;5P\x1b[21;3~", {Ext(0x5E), Ext(0x71)}},
      {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {Ext(0x48), Ext(0x50), Ext(0x4B), Ext(0x4D)}},
      {"application arrows", "\x1bOA\x1bOD", {Ext(0x48), Ext(0x4B)}},
      {"modified arrow is the arrow", "\x1b[1;5A", {Ext(0x48)}},
      {"Home and End", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F)}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Ext(0x52), Ext(0x53), Ext(0x49), Ext(0x51)}},
      {"Alt-letters", "\x1bx\x1bN\x1bp", {Ext(0x2D), Ext(0x31), Ext(0x19)}},
      {"Alt-digits", "\x1b" "1\x1b" "0", {Ext(0x78), Ext(0x81)}},
      {"lone ESC", "\x1b", {Ch(27)}},
      {"ESC ESC", "\x1b\x1b", {Ch(27), Ch(27)}},
      {"ESC then an arrow", "\x1b\x1b[A", {Ch(27), Ext(0x48)}},
      {"ESC then a non-letter", "\x1b-", {Ch(27), Ch('-')}},
      {"Alt-O alone", "\x1bO", {Ext(0x18)}},
      {"unknown sequence dropped", "\x1b[99~a\x1b[200~b", {Ch('a'), Ch('b')}},
      {"overlong sequence dropped", "\x1b[" + std::string(30, '1') + "~c", {Ch('c')}},
      {"UTF-8 to code page 437", "\xC3\xA9\xE2\x96\x91", {Ch(0x82), Ch(0xB0)}},
      {"UTF-8 without a CP437 form dropped", "\xE2\x82\xAC" "a", {Ch('a')}},
      {"broken UTF-8 dropped", "\xC3" "a\x80" "b", {Ch('a'), Ch('b')}},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, SequenceCutBetweenReadsWaitsForTheRest) {
  const std::string f10 = "\x1b[21~";
  // Every proper split of F10: no key may appear before the rest arrives, then exactly one
  // Ext(0x44).
  for (size_t cut = 1; cut < f10.size(); ++cut) {
    KeyDecoder decoder;
    Keys keys;
    DecodeTerminalKeys(decoder, f10.data(), cut, keys);
    EXPECT_TRUE(keys.empty()) << cut;
    DecodeTerminalKeys(decoder, f10.data() + cut, f10.size() - cut, keys);
    EXPECT_EQ(keys, Keys{Ext(0x44)}) << cut;
  }
}

using LocalKeysTest = DoorTest;

TEST_F(LocalKeysTest, PushedBytesKeepTheExtendedKeyFormat) {
  // The explicit length keeps the NUL, which with the following 0x44 makes one extended key.
  PushLocalKeys(std::string("A\0\x44\r", 4));
  const Keys expected = {Ch('A'), Ext(0x44), Ch(13)};
  for (const BiosKey& key : expected) {
    ASSERT_TRUE(LocalKeyQueued());
    EXPECT_EQ(TakeLocalKey(), key);
  }
  // After the three keys the queue is empty.
  EXPECT_FALSE(LocalKeyQueued(true));
}

TEST_F(LocalKeysTest, FifoKeysArriveAndItsEndLeavesTheKeyboardEmpty) {
  std::string fifo = dir + "/keys";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("KORVA_LOCAL_KEYS", fifo.c_str(), 1);
  // Opening the FIFO must not block even though no writer has it open yet.
  EXPECT_TRUE(OpenLocalKeysFile());  // does not wait for a writer
  // The variable is unset once the file is open, so what follows uses the opened file only.
  unsetenv("KORVA_LOCAL_KEYS");
  EXPECT_TRUE(LocalKeysFromFile());
  EXPECT_FALSE(LocalKeyQueued(true));

  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // An extended key split across two writes still pairs up.
  ASSERT_EQ(write(writer, "x\0", 2), 2);
  ASSERT_TRUE(LocalKeyQueued(true));
  EXPECT_EQ(TakeLocalKey(), Ch('x'));
  EXPECT_FALSE(LocalKeyQueued(true));
  ASSERT_EQ(write(writer, "\x3b", 1), 1);
  // The writer closes right after the scan byte, so the pair must still be formed from what
  // arrived before the end.
  close(writer);
  ASSERT_TRUE(LocalKeyQueued(true));
  EXPECT_EQ(TakeLocalKey(), Ext(0x3B));
  EXPECT_FALSE(LocalKeyQueued(true));
  // A second call after the end still finds nothing.
  EXPECT_FALSE(LocalKeyQueued(true));
}

TEST_F(LocalKeysTest, RegularFileIsReadToItsEnd) {
  // 600 plain keys followed by one extended pair at the very end of the file.
  WriteFile("keys.txt", std::string(600, 'k') + std::string("\0\x2d", 2));
  setenv("KORVA_LOCAL_KEYS", (dir + "/keys.txt").c_str(), 1);
  OpenLocalKeysFile();
  unsetenv("KORVA_LOCAL_KEYS");
  int plain = 0;
  BiosKey last;
  while (LocalKeyQueued(true)) {
    last = TakeLocalKey();
    if (last == Ch('k')) ++plain;
  }
  // All 600 'k' keys arrive and the last key is the pair as Ext(0x2D), so nothing is lost at the
  // file's end.
  EXPECT_EQ(plain, 600);
  EXPECT_EQ(last, Ext(0x2D));
}

TEST_F(LocalKeysTest, MissingFileGivesAnEmptyKeyboard) {
  setenv("KORVA_LOCAL_KEYS", (dir + "/none").c_str(), 1);
  // A missing file is no error: the open succeeds and the keyboard is simply empty.
  EXPECT_TRUE(OpenLocalKeysFile());
  unsetenv("KORVA_LOCAL_KEYS");
  EXPECT_FALSE(LocalKeyQueued(true));
}

}  // namespace
