#include "app/forms.h"

#include "callerio/input.h"

#include <memory>

#include "callerio/display.h"
#include "common/door_test.h"
#include "common/local_screen.h"
#include "common/fake_line.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "platform/linedev.h"
#include "platform/screen.h"
#include "support/timing.h"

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

TEST_F(FormsTest, PromptKeyEndsWithoutAChoiceAtAForcedEnterOnly) {
  PushLocalKeys("\rq");  // a typed Enter is not an answer
  char key = ' ';
  PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
  EXPECT_EQ(key, 'Q');
  ForceEnter();  // as after a sysop chat: the prompt ends, its caller redraws
  PushLocalKeys("d");
  PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
  EXPECT_EQ(key, 'Q');
  EXPECT_EQ(door.LineCount, 1);
  EXPECT_EQ(GetKey(), 'd');
}

TEST_F(FormsTest, PromptKeyShowsTheDefaultAndWaitsAtTheAnswerPosition) {
  PushLocalKeys("q");
  char key = '?';
  PromptKey(2, 3, 14, 0, "Go: ", key, "Q");
  EXPECT_EQ(key, 'Q');
  EXPECT_EQ(ScreenChar(7, 3), '?');  // column 2 + length of "Go: " + 1
  EXPECT_EQ(ScreenAttr(7, 3), 0x0F);
}

// A caller whose line drops a minute after the test begins, so that a
// question nobody answers ends the call instead of waiting for ever.
class LeavingLine : public FakeLine {
 public:
  bool Carrier() override { return MsOfDay() < dropAtMs; }
  int32_t dropAtMs = 0;
};

// A key answered at the menu starts a new page: the screen that follows shows
// whole even after many rounds had run the line count up to its ceiling.
TEST_F(FormsTest, PromptKeyAnswerStartsANewPage) {
  WriteFile("SHORT.SCR", "FIRST LINE\r\nSECOND LINE\r\n");
  for (int16_t raised : {24, 500, 1999}) {
    SCOPED_TRACE(raised);
    ResetAllModulesForTest();
    door.PcbSys[0] = '-';  // local display on
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 600);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
    door.UserRecord[users::PageLength] = 23;
    door.LocalMode = false;
    auto line = std::make_unique<LeavingLine>();
    line->dropAtMs = MsOfDay() + 60000;
    line->input = "N\r";  // what a More question would take
    SetCallerLine(std::move(line));
    door.LineCount = raised;
    PushLocalKeys("F");
    char key = ' ';
    PromptKey(6, 22, 14, 0, "Selection: ", key, "FDTRQ");
    ASSERT_EQ(key, 'F');
    ShowTextFile("SHORT.SCR", LineMode);
    EXPECT_FALSE(door.CallEnded);
    EXPECT_EQ(door.LineCount, 3);
    EXPECT_NE(ScreenText().find("SECOND LINE"), std::string::npos) << ScreenText();
    EXPECT_EQ(ScreenText().find("More:"), std::string::npos) << ScreenText();
  }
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
