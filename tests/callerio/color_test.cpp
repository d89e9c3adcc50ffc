/*
 * Checks what the colour and cursor helpers send to the caller as ANSI sequences, and how they
 * keep the door's local attribute and colour state. Each test sets the door's state directly and
 * reads back with Sent(). Sent() returns the output since its last call, so each check sees only
 * the bytes of one action. Palette colours and the cached LastColorCode are checked with and
 * without graphics mode, since that cache decides whether a repeated code is sent at all.
 */
#include "callerio/color.h"

#include <functional>

#include "callerio/call_fixture.h"

namespace {

class ColorTest : public CallTest {
 protected:
  // Each test starts as a remote call in graphics mode, so every sequence under test reaches
  // Sent().
  void SetUp() override {
    CallTest::SetUp();
    GoRemote();
    door.GraphicsMode = true;
  }
};

TEST_F(ColorTest, CursorAndAbsoluteColourSequences) {
  // Together the cases show the accepted ranges. GotoXY takes columns 1-80 and rows 1-25; anything
  // outside sends nothing. SetColor takes 0-15, or that plus 128 for blink (142 is 128 + 14,
  // blinking yellow); 16 and 144 send nothing. SetBackground takes 0-7.
  struct Case {
    const char* name;
    int background;
    std::function<void()> action;
    std::string sent;
  } cases[] = {
      {"GotoXY 1,25", 0, [] { GotoXY(1, 25); }, "\x1b[25;1f"},
      {"GotoXY 80,1", 0, [] { GotoXY(80, 1); }, "\x1b[1;80f"},
      {"GotoXY column 81", 0, [] { GotoXY(81, 1); }, ""},
      {"GotoXY column 0", 0, [] { GotoXY(0, 1); }, ""},
      {"GotoXY row 0", 0, [] { GotoXY(1, 0); }, ""},
      {"GotoXY row 26", 0, [] { GotoXY(1, 26); }, ""},
      {"ClearScreen", 0, [] { ClearScreen(); }, "\x1b[2J\x1b[H"},
      {"ClearEol", 0, [] { ClearEol(); }, "\x1b[K"},
      {"red", 0, [] { SetColor(4); }, "\x1b[0m\x1b[40m\x1b[31m"},
      {"light grey on cyan", 3, [] { SetColor(7); }, "\x1b[0m\x1b[46m\x1b[37m"},
      {"yellow on blue", 1, [] { SetColor(14); }, "\x1b[0m\x1b[44m\x1b[1;33m"},
      {"blinking yellow on blue", 1, [] { SetColor(142); }, "\x1b[0m\x1b[44m\x1b[5m\x1b[1;33m"},
      {"blinking black", 0, [] { SetColor(128); }, "\x1b[0m\x1b[40m\x1b[5m\x1b[30m"},
      {"dark grey on brown", 6, [] { SetColor(8); }, "\x1b[0m\x1b[43m\x1b[1;30m"},
      {"colour 16", 0, [] { SetColor(16); }, ""},
      {"colour 144", 0, [] { SetColor(144); }, ""},
      {"background red", 0, [] { SetBackground(4); }, "\x1b[41m"},
      {"background 8", 0, [] { SetBackground(8); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetColor resends the current background after its reset, so each case fixes CurBackground
    // before acting.
    door.CurBackground = static_cast<uint8_t>(c.background);
    c.action();
    EXPECT_EQ(Sent(), c.sent);
  }
}

// Background 1 with colour 142 gives 0x1E, which is 1 << 4 | 14. The blink bit is dropped from
// LocalAttr but kept in CurBlink. With 0xF0 before, background 2 and colour 9 give 0x29, so
// SetColor rebuilds the whole byte.
TEST_F(ColorTest, LocalAttributeFollowsTheColours) {
  struct Case {
    uint8_t attrBefore;
    int background;
    int color;
    uint8_t attr;
    bool blink;
  } cases[] = {
      {0x07, 1, 142, 0x1E, true},  // blink is not carried locally
      {0x07, 0, 128, 0x00, true},
      {0xF0, 2, 9, 0x29, false},
  };
  for (const Case& c : cases) {
    door.LocalAttr = c.attrBefore;
    door.CurBackground = static_cast<uint8_t>(c.background);
    SetColor(c.color);
    EXPECT_EQ(door.LocalAttr, c.attr) << c.color;
    EXPECT_EQ(door.CurBlink, c.blink) << c.color;
    EXPECT_EQ(door.CurColor, c.color);
  }
  // SetBackground(6) on 0x8F gives 0xEF, which is 0x80 | 6 << 4 | 0x0F: bit 7 and the foreground
  // stay. Background 9 is out of range and changes nothing.
  door.LocalAttr = 0x8F;
  SetBackground(6);
  EXPECT_EQ(door.LocalAttr, 0xEF);
  EXPECT_EQ(door.CurBackground, 6);
  SetBackground(9);
  EXPECT_EQ(door.LocalAttr, 0xEF);
  EXPECT_EQ(door.CurBackground, 6);
}

// LastColorCode remembers the code last sent, so a second DisplayRed sends only its text.
TEST_F(ColorTest, PaletteColourIsNotSentTwiceInARow) {
  DisplayRed("A");
  DisplayRed("B");
  DisplayGreen("C");
  EXPECT_EQ(Sent(), "\x1b[1;31mAB\x1b[1;32mC");
  EXPECT_EQ(door.LastColorCode, "\x1b[1;32m");

  DefaultColor();
  EXPECT_EQ(PlainCode(), "");  // both are "0" in the initial table
  EXPECT_EQ(Sent(), "\x1b[0m");

  // ESC plus "[0;1;36" is eight characters, the whole stored length, so it never equals the full
  // code that is sent and DefaultColor resends it each time.
  door.ColorTable[0] = "0;1;36";
  DefaultColor();
  EXPECT_EQ(Sent(), "\x1b[0;1;36m");
  EXPECT_EQ(door.LastColorCode, "\x1b[0;1;36");  // kept to 8 characters
  DefaultColor();
  EXPECT_EQ(Sent(), "\x1b[0;1;36m");  // so a long sequence never matches
}

// Without graphics, palette helpers send no codes and return empty strings, but SetColor and
// ClearScreen still send theirs.
TEST_F(ColorTest, CallerWithoutAnsiGetsNoPaletteColours) {
  door.GraphicsMode = false;
  DisplayGreen("plain");
  DefaultColor();
  EXPECT_EQ(YellowCode(), "");
  EXPECT_EQ(Sent(), "plain");
  SetColor(7);
  ClearScreen();
  EXPECT_EQ(Sent(), "\x1b[0m\x1b[40m\x1b[37m\x1b[2J\x1b[H");
}

TEST_F(ColorTest, EveryPaletteName) {
  struct Case {
    std::function<std::string()> code;
    std::function<void(const std::string&)> display;
    std::string sequence;
  } cases[] = {
      {RedCode, DisplayRed, "\x1b[1;31m"},       {GreenCode, DisplayGreen, "\x1b[1;32m"},
      {YellowCode, DisplayYellow, "\x1b[1;33m"}, {MagentaCode, DisplayMagenta, "\x1b[1;35m"},
      {CyanCode, DisplayCyan, "\x1b[1;36m"},     {WhiteCode, DisplayWhite, "\x1b[1;37m"},
  };
  for (const Case& c : cases) {
    // Setting "none" clears the cache so every code is produced fresh, both for the returned
    // string and for the sent one.
    door.LastColorCode = "none";
    EXPECT_EQ(c.code(), c.sequence);
    door.LastColorCode = "none";
    c.display("t");
    EXPECT_EQ(Sent(), c.sequence + "t");
  }
  door.LastColorCode = "none";
  EXPECT_EQ(PlainCode(), "\x1b[0m");
}

}  // namespace
