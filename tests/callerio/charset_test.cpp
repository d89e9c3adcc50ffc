#include "callerio/charset.h"

#include "callerio/call_fixture.h"
#include "callerio/color.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "platform/screen.h"

namespace {

// Decodes UTF-8 text that the door sent into code points.
std::u32string CodePoints(const std::string& utf8) {
  std::u32string codes;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k)
      code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    codes.push_back(code);
    i += 1 + extra;
  }
  return codes;
}

std::string Encode(const std::string& text) {
  Utf8Encoder encoder;
  std::string out;
  encoder.Encode(text.data(), text.size(), out);
  return out;
}

std::string Decode(Utf8Decoder& decoder, const std::string& bytes) {
  std::string keys(bytes.size() + 1, '\0');
  size_t n = decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                            reinterpret_cast<uint8_t*>(keys.data()));
  return keys.substr(0, n);
}

std::string Decode(const std::string& bytes) {
  Utf8Decoder decoder;
  return Decode(decoder, bytes);
}

// Door bytes and the characters a UTF-8 terminal must show for them, chosen
// from every region of the code page: glyphs below 0x20, ASCII, 0x7F, accented
// letters, box drawing, shades, Greek and mathematics, and the last byte.
TEST(CharsetTest, DoorBytesBecomeTheirUnicodeCharacters) {
  struct Case {
    uint8_t byte;
    char32_t code;
  } cases[] = {
      {0x01, U'☺'}, {0x03, U'♥'}, {0x0B, U'♂'}, {0x0E, U'♫'},      {0x10, U'►'}, {0x18, U'↑'},
      {0x19, U'↓'}, {0x1A, U'→'}, {0x1E, U'▲'}, {0x1F, U'▼'},      {'A', U'A'},  {'~', U'~'},
      {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x81, U'ü'}, {0x8E, U'Ä'},      {0x90, U'É'}, {0x9A, U'Ü'},
      {0xA4, U'ñ'}, {0xB0, U'░'}, {0xB2, U'▓'}, {0xB3, U'│'},      {0xBA, U'║'}, {0xBB, U'╗'},
      {0xC4, U'─'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xDB, U'█'},      {0xE1, U'ß'}, {0xE3, U'π'},
      {0xEA, U'Ω'}, {0xF8, U'°'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    std::string text(1, static_cast<char>(c.byte));
    EXPECT_EQ(CodePoints(Encode(text)), std::u32string(1, c.code)) << std::hex << int{c.byte};
  }
}

TEST(CharsetTest, ControlsStayControlsAndClearScreenHomesTheCursor) {
  EXPECT_EQ(Encode("\a\b\t\r\n\f"), "\a\b\t\r\n\f");
  EXPECT_EQ(Encode("\x1b[1;33mA\x1b[0m"), "\x1b[1;33mA\x1b[0m");
  EXPECT_EQ(Encode("\x1b[2J"), "\x1b[2J\x1b[H");
  EXPECT_EQ(Encode("\x1b[2K\x1b[J"), "\x1b[2K\x1b[J");
  // A clear screen cut between two texts is still seen.
  Utf8Encoder encoder;
  std::string out;
  encoder.Encode("ab\x1b[", 4, out);
  encoder.Encode("2Jc", 3, out);
  EXPECT_EQ(out, "ab\x1b[2J\x1b[Hc");
}

// Every byte the door draws as a glyph, sent as UTF-8 and typed back by the
// caller, is the same key again, except those that would read as controls or
// as the door's own key codes.
TEST(CharsetTest, EveryGlyphRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    std::string text(1, static_cast<char>(b));
    std::string utf8 = Encode(text);
    bool control = b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27;
    if (control) {
      EXPECT_EQ(utf8, text) << b;
      continue;
    }
    bool refused = b < 0x20 || b == 0x7F;
    EXPECT_EQ(Decode(utf8), refused ? "?" : text) << b;
  }
}

TEST(CharsetTest, TypedUtf8BecomesCodePage437) {
  struct Case {
    const char* name;
    std::string typed;
    std::string keys;
  } cases[] = {
      {"accented letters", "Z\xC3\xBCrich \xC3\x89t\xC3\xA9", "Z\x81rich \x90t\x82"},
      {"upper case umlaut", "Z\xC3\x9CRICH", "Z\x9ARICH"},
      {"box characters", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB"},
      {"four-byte emoji",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"no equivalent", "\xE2\x82\xAC", "?"},
      {"sequence broken by a key",
       "\xC3"
       "A",
       "?A"},
      {"four-byte sequence broken by Enter", "\xF0\x9F\x98\r", "?\r"},
      {"stray continuation byte", "\xA9x", "?x"},
      {"overlong form of a slash", "\xC0\xAF", "?"},
      {"invalid lead byte", "\xFF\xFE", "??"},
      {"a glyph below 0x20 is not Ctrl-K", "\xE2\x99\x82", "?"},
      {"pi is a key like any other", "\xCF\x80", "\xE3"},
      {"no-break space is a key like any other", "\xC2\xA0", "\xFF"},
      {"ASCII and controls pass", "ab\x0b\x13\x1b[A\r", "ab\x0b\x13\x1b[A\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.typed), c.keys) << c.name;

  // A character cut between two reads.
  Utf8Decoder decoder;
  EXPECT_EQ(Decode(decoder, "Z\xE2\x95"), "Z");
  EXPECT_EQ(Decode(decoder, "\x94!"), "\xC9!");
  // A sequence left open at the end of one read breaks at the next key.
  EXPECT_EQ(Decode(decoder, "\xC3"), "");
  EXPECT_EQ(Decode(decoder, "q"), "?q");
}

class CharsetCallTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    GoRemote();
    door.GraphicsMode = true;
    door.RunMode = 'G';
    door.Board.AllowAllChars = true;  // accented letters pass the input filter
  }
};

TEST_F(CharsetCallTest, Cp437CallerGetsTheDoorsBytes) {
  SetCallerCharset(CallerCharset::Cp437);
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  DisplayText(all.substr(0, 200));
  DisplayText(all.substr(200));
  EXPECT_EQ(Sent(), all);
  line->input = "Z\x9ARICH\r";
  std::string buf;
  InputLine(buf, 20);
  EXPECT_EQ(buf, "Z\x9ARICH");
}

TEST_F(CharsetCallTest, Utf8CallerGetsAndTypesUtf8WhileTheScreenStaysCp437) {
  SetCallerCharset(CallerCharset::Utf8);
  // 255 box characters are 765 bytes of UTF-8: more than one send takes.
  DisplayText(std::string(255, '\xCD'));
  std::string sent = Sent();
  EXPECT_EQ(CodePoints(sent), std::u32string(255, U'═'));
  EXPECT_EQ(ScreenChar(1, 1), 0xCD);

  line->input = "Z\xC3\x9CRICH\r";
  std::string buf;
  InputLine(buf, 20);
  EXPECT_EQ(buf, "Z\x9ARICH");

  // The full-line flash draws an arrow that its own rub-out removes, so the
  // caller's last character stays.
  Sent();
  line->input = "ab!\r";
  buf.clear();
  InputLine(buf, 2);
  EXPECT_EQ(Sent(), "ab\a\xE2\x86\x91\b \b");
}

// A VT-family terminal leaves the cursor where it was on a clear screen: the
// door homes it after every one, whatever the caller's character set, also
// when the sequence is cut between two texts (a screen file read in parts).
TEST_F(CharsetCallTest, EveryClearScreenHomesTheCursor) {
  for (CallerCharset set : {CallerCharset::Cp437, CallerCharset::Utf8}) {
    SCOPED_TRACE(set == CallerCharset::Utf8 ? "utf8" : "cp437");
    SetCallerCharset(set);
    Sent();
    DisplayText("ab\x1b[2Jc\x1b[2J");
    EXPECT_EQ(Sent(), "ab\x1b[2J\x1b[Hc\x1b[2J\x1b[H");
    DisplayText("x\x1b[");
    DisplayText("2J\x1b[2Ky\x1b[J");
    EXPECT_EQ(Sent(), "x\x1b[2J\x1b[H\x1b[2Ky\x1b[J");
    ClearScreen();
    EXPECT_EQ(Sent(), "\x1b[2J\x1b[H");
  }
}

}  // namespace
