#include "app/forms.h"

#include "common/door_test.h"
#include "common/fake_line.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

class FormsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    door.PcbSys[0] = '-';  // local display on
    door.PcbSys[1] = '1';
  }
};

TEST_F(FormsTest, RepeatCharAndCenterText) {
  struct Case {
    char ch;
    int n;
    std::string text;
  } cases[] = {{' ', 0, ""}, {'x', 3, "xxx"}, {' ', 120, std::string(80, ' ')}, {'-', -1, ""},
               {'=', 80, std::string(80, '=')}};
  for (const Case& c : cases) EXPECT_EQ(RepeatChar(c.ch, c.n), c.text) << c.n;

  std::string title = CenterText("The On-Line Korva Door Ver. 1.0.", 79);
  EXPECT_EQ(title, std::string(23, ' ') + "The On-Line Korva Door Ver. 1.0." + std::string(24, ' '));
  EXPECT_EQ(CenterText("AB", 5), " AB  ");
  EXPECT_EQ(CenterText("ABCDEF", 4), "ABCD");
}

TEST_F(FormsTest, PutTextPlacesColouredText) {
  PutText(10, 5, 14, 1, "HI", false);
  EXPECT_EQ(ScreenChar(10, 5), 'H');
  EXPECT_EQ(ScreenChar(11, 5), 'I');
  EXPECT_EQ(ScreenAttr(10, 5), 0x1E);

  PutText(1, 7, 7, 0, "a long line of old text", false);
  PutText(3, 7, 11, 0, "NEW", true);
  EXPECT_EQ(ScreenRowText(7), "a NEW");
  EXPECT_EQ(ScreenAttr(3, 7), 0x0B);
  EXPECT_EQ(ScreenAttr(20, 7), 0x00);  // the rest of the row blanked in black
}

TEST_F(FormsTest, PromptKeyTakesOnlyAllowedKeysAndEchoesNone) {
  PushLocalKeys("x1f");
  char key = ' ';
  PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
  EXPECT_EQ(key, 'F');
  // The prompt and the blank after it are wiped; the answer position keeps
  // the default that was shown there, never the typed key.
  EXPECT_EQ(ScreenRowText(22), "");
  EXPECT_EQ(ScreenAttr(6, 22), 0x0F);
  EXPECT_EQ(ScreenCursorX(), 18);
  EXPECT_EQ(ScreenCursorY(), 22);
}

TEST_F(FormsTest, PromptKeyShowsTheDefaultAndWaitsAtTheAnswerPosition) {
  PushLocalKeys("q");
  char key = '?';
  PromptKey(2, 3, 14, 0, "Go: ", key, "Q");
  EXPECT_EQ(key, 'Q');
  EXPECT_EQ(ScreenChar(7, 3), '?');  // column 2 + length of "Go: " + 1
  EXPECT_EQ(ScreenAttr(7, 3), 0x0F);
}

TEST_F(FormsTest, PromptKeyReturnsAtOnceWhenTheCallIsOver) {
  char key = ' ';
  door.CallEnded = true;
  PushLocalKeys("F");
  PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
  EXPECT_EQ(key, ' ');

  door.CallEnded = false;
  door.LocalMode = false;
  FakeLine* line = InstallFakeLine();
  line->carrier = false;
  PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
  EXPECT_TRUE(door.CallEnded);
  EXPECT_EQ(key, ' ');
}

}  // namespace
