// Plain text goes through the interpreter in runs; whatever the cut of the
// stream into writes, the screen must come out as if fed a byte at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/door_test.h"
#include "kit/door_state.h"
#include "platform/ansi.h"
#include "platform/screen.h"

namespace {

// How Result cuts a stream into AnsiWrite calls: the whole stream in one call, pieces of 1 to 20
// bytes, or one byte per call.
enum class Feed { Whole, RandomPieces, ByteByByte };

class AnsiRunsTest : public DoorTest {
 protected:
  // Screen, cursor and attribute after the stream, fed as feed says.
  static std::string Result(const std::string& stream, int bottom, Feed feed) {
    // Each call starts from the same screen and interpreter state, so the three feeds of one case
    // can be compared; rows 24 and 25 get status text that scrolling must not move when the window
    // ends above them.
    ResetLocalScreen();
    ResetAnsi();
    door.WindowBottom = static_cast<uint8_t>(bottom);
    ScreenPutText(1, 24, "status 24", 9, 0x70);
    ScreenPutText(1, 25, "status 25", 9, 0x70);
    // The fixed seed makes the RandomPieces cuts the same on every run, so a failing cut can be
    // repeated.
    std::mt19937 cuts(7);
    size_t at = 0;
    while (at < stream.size()) {
      size_t n = feed == Feed::Whole ? stream.size() : feed == Feed::ByteByByte ? 1 : 1 + cuts() % 20;
      // The last piece is clipped to what is left: with 5 bytes left and a drawn length of 12, n
      // becomes 5.
      if (n > stream.size() - at) n = stream.size() - at;
      AnsiWrite(stream.data() + at, n);
      at += n;
    }
    // Joining the dump with "x,y/attr" lets one string comparison cover the cells, the cursor and
    // the current attribute.
    return ScreenDumpText() + std::to_string(ScreenCursorX()) + "," + std::to_string(ScreenCursorY()) + "/" +
           std::to_string(AnsiAttr());
  }
};

TEST_F(AnsiRunsTest, WholeStreamDrawsAsBytesOneByOne) {
  std::string text;
  // 400 letters cycling A to Z, exactly five 80-column rows.
  for (int i = 0; i < 400; ++i) text += static_cast<char>('A' + i % 26);
  // A control or an escape at every offset of an eight-byte word.
  const char* inserts[] = {"\t", "\b", "\r", "\n", "\a", "\x1b[1;33m", "\x1b[0m", "\x01", "\x1b[K"};
  std::string controls;
  for (int offset = 0; offset < 24; ++offset)
    controls += std::string(offset, 'x') + inserts[offset % 9] + "\xB0\xDB" + std::string(9 - offset % 9, 'y');
  struct Case {
    const char* what;
    std::string stream;
    int bottom;
  };
  const std::vector<Case> cases = {
      {"long plain text wraps and scrolls the window", "\x1b[23;1H" + text + text + text, 23},
      {"plain text from the middle of a row", "\x1b[23;37H" + text, 23},
      {"controls and sequences at every offset", "\x1b[20;1H" + controls + controls, 23},
      {"text below the window bottom", "\x1b[24;5H" + text, 23},
      {"full-screen window", "\x1b[25;1H" + text + controls, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytewise = Result(c.stream, c.bottom, Feed::ByteByByte);
    EXPECT_EQ(Result(c.stream, c.bottom, Feed::Whole), bytewise);
    EXPECT_EQ(Result(c.stream, c.bottom, Feed::RandomPieces), bytewise);
  }
}

TEST_F(AnsiRunsTest, LongTextAtTheWindowBottomLeavesItsLastRows) {
  // Starting on row 23, 40 full rows and "END" scroll the window 40 times: row 23 keeps END, row
  // 22 the last full row (index 39), and row k the row 39 - (22 - k), so row 1 holds index 18.
  door.WindowBottom = 23;
  ScreenPutText(1, 24, "status", 6, 0x70);
  std::string text = "\x1b[23;1H";
  for (int row = 0; row < 40; ++row) text += std::string(80, static_cast<char>('a' + row % 26));
  text += "END";
  AnsiWrite(text.data(), text.size());
  EXPECT_EQ(ScreenRowText(23), "END");
  EXPECT_EQ(ScreenRowText(22), std::string(80, static_cast<char>('a' + 39 % 26)));
  EXPECT_EQ(ScreenRowText(1), std::string(80, static_cast<char>('a' + 18 % 26)));
  EXPECT_EQ(ScreenRowText(24), "status");
  // END fills columns 1 to 3, leaving the cursor at column 4.
  EXPECT_EQ(ScreenCursorX(), 4);
  EXPECT_EQ(ScreenCursorY(), 23);
}

}  // namespace
