/*
 * Checks the door's prompts against a caller who types through a fake line: the More prompt's
 * answers and when it asks, the Enter prompt, splitting typed commands into words, the time-left
 * text, the disconnect warning and the local fifteen-second pause. SetUp puts the door in remote
 * graphics mode with a 23-line page. Each check reads only the bytes sent since the last Sent().
 */
#include "kit/prompts.h"

#include <memory>

#include "common/door_test.h"
#include "common/fake_line.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/doorfiles.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "support/timing.h"

namespace {

// The caller answers through a fake line; the page length is 23.
class PromptsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys[0] = '-';
    door.PcbSys[6] = '-';
    door.RunMode = 'G';
    door.LocalMode = false;
    line = InstallFakeLine();
    door.UserRecord[users::PageLength] = 23;
    // Logged on at 9:30 with a 60-minute limit, so at 10:00 ShowTimeLeft gives 30 minutes.
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 9 * 60 + 30);
    SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
  }

  std::string Sent() {
    FlushOutput();
    std::string bytes = line->output;
    line->output.clear();
    return bytes;
  }

  // Keys the door has already taken in come first, then those the line has not yet delivered, so
  // the result is every key the prompt left unread.
  std::string CallerKeysLeft() {
    std::string keys;
    while (RemoteCharReady()) keys += static_cast<char>(ReadRemoteChar());
    return keys + line->input;
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // Searching again one past each match counts overlapping matches too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  }

  FakeLine* line = nullptr;
};

// Enter, y or yes goes on with LineCount 1; n or no stops with 2000; ns sets -30000 for non-stop;
// any other answer asks again. After a ';' the rest is dropped, but keys after the answer's Enter
// stay unread. The typed-ahead command and the scratch word survive the prompt.
TEST_F(PromptsTest, MoreAnswers) {
  struct Case {
    std::string typed;
    bool stop;
    int16_t lineCount;
    int questions;
    std::string left;
  } cases[] = {
      {"\r", false, 1, 1, ""},
      {"y\r", false, 1, 1, ""},
      {"yes\r", false, 1, 1, ""},
      {"n\r", true, 2000, 1, ""},
      {"no\r", true, 2000, 1, ""},
      {"ns\r", false, -30000, 1, ""},
      {"x\ry\r", false, 1, 2, ""},
      {"n;y\r", true, 2000, 1, ""},
      {"n\ry\r", true, 2000, 1, "y\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    door.LineCount = 24;
    door.CommandLine = "TYPED AHEAD";
    door.ScratchLine = "WORD";
    line->input = c.typed;
    EXPECT_EQ(MorePrompt(), c.stop);
    EXPECT_EQ(door.LineCount, c.lineCount);
    EXPECT_EQ(Count(Sent(), "More:"), c.questions);
    EXPECT_EQ(CallerKeysLeft(), c.left);
    EXPECT_EQ(door.CommandLine, "TYPED AHEAD");
    EXPECT_EQ(door.ScratchLine, "WORD");
  }
}

TEST_F(PromptsTest, FlagAnswerFlagsAndAsksAgain) {
  door.FlagOption = true;
  door.LineCount = 24;
  line->input = "f a.zip\ry\r";
  EXPECT_FALSE(MorePrompt());
  EXPECT_EQ(door.FlagList, "A.ZIP");
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "More:"), 2);
  EXPECT_EQ(Count(sent, "(Enter) or (Y)es, (N)o, (F)lag, (NS)non-stop? "), 2);
}

// It asks only once LineCount passes the page length (24 on 23, 12 on 11), yet not on a page of 10
// even at 50. A count of 2000 or an ended call stops without asking; NoMorePrompts or -30000 goes
// on silently.
TEST_F(PromptsTest, WhenMoreAsks) {
  struct Case {
    int pageLength;
    int16_t lineCount;
    bool noMore;
    bool callEnded;
    bool stop;
    bool asks;
  } cases[] = {
      {23, 23, false, false, false, false}, {23, 24, false, false, false, true},
      {10, 50, false, false, false, false}, {11, 12, false, false, false, true},
      {23, 2000, false, false, true, false}, {23, 24, true, false, false, false},
      {23, 2000, true, false, true, false},  {23, 24, false, true, true, false},
      {23, -30000, false, false, false, false},
  };
  for (const Case& c : cases) {
    door.UserRecord[users::PageLength] = static_cast<uint8_t>(c.pageLength);
    door.LineCount = c.lineCount;
    door.NoMorePrompts = c.noMore;
    door.CallEnded = c.callEnded;
    line->input = "\r";
    EXPECT_EQ(MorePrompt(), c.stop) << c.pageLength << " " << c.lineCount;
    EXPECT_EQ(Count(Sent(), "More:") == 1, c.asks) << c.pageLength << " " << c.lineCount;
    line->input.clear();
    CallerKeysLeft();
  }
}

// Hot-key input takes ns without Enter and leaves the next key unread.
TEST_F(PromptsTest, MoreInHotKeyInputAnswersWithOneKey) {
  door.UserRecord[users::HotKeyFlags] = 4;
  door.LineCount = 24;
  line->input = "nsX";
  EXPECT_FALSE(MorePrompt());
  EXPECT_EQ(door.LineCount, -30000);
  EXPECT_EQ(CallerKeysLeft(), "X");
}

TEST_F(PromptsTest, QuestionLineIsErasedAndNotLogged) {
  door.DebugLogName = "DEBUG.OUT";
  OpenDebugLog();
  line->input = "ok\r";
  PressEnter();
  EXPECT_TRUE(door.DebugLogging);
  CloseDebugLog();
  EXPECT_EQ(ReadFile("DEBUG.OUT"), "\r\n");
  // The prompt is wiped with CR, 40 spaces and CR, and the debug log gets only the line end.
  EXPECT_EQ(Sent(), "\r\nPress (Enter) to continue: ok\r" + std::string(40, ' ') + "\r");
  EXPECT_EQ(door.CommandLine, "");
  EXPECT_EQ(door.ScratchLine, "");
  EXPECT_EQ(door.LineCount, 1);
}

// Spaces and tabs are skipped, and one ';' or ',' ends a word and is consumed, so a,,b leaves ,b.
// A word over 128 characters keeps 128 and loses the rest of itself. NextCommandWord takes the
// leading digits as the value.
TEST_F(PromptsTest, TakeWord) {
  struct Case {
    std::string text, word, rest;
  } cases[] = {
      {"  abc def", "abc", "def"}, {"a;b", "a", "b"},  {"a,,b", "a", ",b"},
      {"abc", "abc", ""},          {"", "", ""},       {" \t ", "", ""},
      {std::string(130, 'w') + " x", std::string(128, 'w'), "x"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(TakeWord(text), c.word) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
  door.CommandLine = "12X 7";
  NextCommandWord();
  EXPECT_EQ(door.ScratchLine, "12X");
  EXPECT_EQ(door.CommandValue, 12);
  EXPECT_EQ(door.CommandLine, "7");
}

TEST_F(PromptsTest, TimeLeftAndDisconnectWarning) {
  ShowTimeLeft();
  EXPECT_EQ(Sent(), "(30 min left) ");
  struct Case {
    int16_t minutes;
    std::string sent;
  } cases[] = {
      {1, "Warning: Automatic disconnect in (1) minute!\r\n"},
      {0, "Warning: Automatic disconnect in (0) minutes!\r\n"},
      {4, "Warning: Automatic disconnect in (4) minutes!\r\n"},
  };
  // Only 1 takes the singular; 0 is plural.
  for (const Case& c : cases) {
    WarnDisconnect(c.minutes);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(PromptsTest, FifteenSecondPauseIsLocalAndEndsOnALocalKey) {
  int32_t start = MsOfDay();
  FifteenSecondPause();
  // 150 waits of 100 ms; a wait ends once the clock has passed its end.
  EXPECT_GE(MsOfDay() - start, 15000);
  // A 100 ms wait may run past its end, so up to 150 ms each is allowed.
  EXPECT_LE(MsOfDay() - start, 150 * 150);
  EXPECT_EQ(ScreenRowText(1), "(15 second delay) Press (Enter):");
  EXPECT_EQ(Sent(), "");

  PushLocalKeys("k");
  start = MsOfDay();
  FifteenSecondPause();
  // A waiting local key ends the pause at once and is left to be read.
  EXPECT_EQ(MsOfDay() - start, 0);
  EXPECT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 'k');
}

}  // namespace
