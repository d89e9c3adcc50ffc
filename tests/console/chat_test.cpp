#include "console/chat.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "callerio/call_fixture.h"
#include "callerio/input.h"
#include "common/local_screen.h"
#include "kit/boardfiles.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "support/timing.h"

namespace {

constexpr char F10[] = {'\0', 0x44, '\0'};

// A caller line that follows the clock further: at answerAtMs the sysop types
// the answer on the local keyboard (a local key after caller keys), and at
// dropAtMs the carrier goes.
class AnsweredLine : public TimedLine {
 public:
  size_t Read(uint8_t* buffer, size_t size) override {
    if (answerAtMs >= 0 && MsOfDay() >= answerAtMs) {
      PushLocalKeys(answer);
      screenAtAnswer = ScreenText();
      answerAtMs = -1;
    }
    return TimedLine::Read(buffer, size);
  }
  bool Carrier() override { return !(dropAtMs >= 0 && MsOfDay() >= dropAtMs) && TimedLine::Carrier(); }
  std::string answer = "\x1b";
  int32_t answerAtMs = -1;
  int32_t dropAtMs = -1;
  std::string screenAtAnswer;  // the local screen when the sysop answered
};

class ChatTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    StartLocalCall();
    door.Board.CallerLogPath = "caller.log";
    door.RunMode = '-';
  }

  AnsweredLine* GoRemoteAnswered() {
    door.LocalMode = false;
    auto answered = std::make_unique<AnsweredLine>();
    AnsweredLine* answeredLine = answered.get();
    line = answeredLine;
    SetCallerLine(std::move(answered));
    return answeredLine;
  }

  // Presses F10 with the keys the sysop types in the chat queued after it.
  static Key ChatWithLocalKeys(const std::string& keys) {
    PushLocalKeys(std::string(F10, 2) + keys);
    return GetKey();
  }

  // The rows between the chat's opening line and its closing line.
  static std::vector<std::string> ChatRows() {
    std::vector<std::string> rows, lines = ScreenLines();
    bool inside = false;
    for (const std::string& row : lines) {
      if (row.find("Sysop CHAT ended at") != std::string::npos) break;
      if (inside) rows.push_back(row);
      if (row.find("Sysop CHAT active at") != std::string::npos) inside = true;
    }
    return rows;
  }
};

TEST_F(ChatTest, SysopEscEndsItWithBothMessagesShownAndLogged) {
  GoRemote();
  door.GraphicsMode = true;
  line->input = "x";
  line->inputFromMs = MsOfDay() + 3600 * 1000;  // the caller types nothing meanwhile
  EXPECT_EQ(ChatWithLocalKeys("Hi\x1b"), NoKey);

  std::string sent = Sent();
  EXPECT_EQ(sent.find("Press (ESC)"), std::string::npos);  // the sysop's hint is local
  size_t active = sent.find("Sysop CHAT active at 10:00");
  size_t typed = sent.find("\x1b[1;32mH");
  size_t ended = sent.find("Sysop CHAT ended at 10:00");
  ASSERT_NE(active, std::string::npos) << sent;
  ASSERT_NE(typed, std::string::npos) << sent;
  ASSERT_NE(ended, std::string::npos) << sent;
  EXPECT_LT(active, typed);
  EXPECT_LT(typed, ended);
  EXPECT_EQ(sent.substr(sent.size() - 4), "\x1b[0m");
  EXPECT_EQ(ScreenRowText(3), "Press (ESC) to exit chat mode.  Sysop CHAT active at 10:00");
  EXPECT_EQ(ChatRows(), std::vector<std::string>{"Hi"});

  std::string log = ReadFile("caller.log");
  EXPECT_NE(log.find("      Sysop CHAT active at 10:00"), std::string::npos) << log;
  EXPECT_NE(log.find("      Sysop CHAT ended at 10:00"), std::string::npos) << log;
  EXPECT_FALSE(door.ChatActive);
  EXPECT_EQ(door.StatusMode, '0');
  // The prompt the caller was at ends: a forced Enter waits.
  EXPECT_EQ(door.TypeAhead, "\r");
  EXPECT_EQ(door.LineCount, 2000);
  EXPECT_EQ(CallerKeysLeft(), "x");
}

TEST_F(ChatTest, CallerEscIsIgnoredAndEachSideHasItsColour) {
  GoRemoteAnswered()->answerAtMs = MsOfDay() + 10000;
  door.GraphicsMode = true;
  line->input = "yo\x1b!";
  EXPECT_EQ(ChatWithLocalKeys("hey "), NoKey);

  EXPECT_EQ(ChatRows(), std::vector<std::string>{"hey yo!"});
  int row = 0;
  for (int r = 1; r <= ScreenRows; ++r)
    if (ScreenRowText(r) == "hey yo!") row = r;
  ASSERT_GT(row, 0) << ScreenText();
  EXPECT_EQ(ScreenAttr(1, row), 0x0A);  // the sysop's keys in green
  EXPECT_EQ(ScreenAttr(5, row), 0x0F);  // the caller's in white
  EXPECT_EQ(ScreenAttr(7, row), 0x0F);
  std::string sent = Sent();
  EXPECT_NE(sent.find("\x1b[1;32mhey \x1b[1;37my"), std::string::npos) << sent;
}

TEST_F(ChatTest, WordWrapAndBackspace) {
  GoRemote();
  std::string a68(68, 'a'), a66(66, 'a'), a77(77, 'a'), a78(78, 'a');
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> rows;
  } cases[] = {
      {"past column 78", a77 + "bc", {a77 + "b", "c"}},
      {"word after a blank beyond column 68", a68 + " b", {a68, "b"}},
      {"word after a blank up to column 68", a66 + " b", {a66 + " b"}},
      {"blank at column 79", a78 + " b", {a78, "b"}},
      {"backspace", "\bab\x7f" "c\bd", {"ad"}},
      {"enter and ignored keys", "a\r\nb\x1a", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAllModulesForTest();
    SetCallFlags();
    StartLocalCall();
    GoRemote();
    line->inputFromMs = MsOfDay() + 3600 * 1000;
    ChatWithLocalKeys(c.keys + "\x1b");
    EXPECT_EQ(ChatRows(), c.rows) << ScreenText();
  }
}

TEST_F(ChatTest, DisplayIsOnForTheChatAndTheF9ChoiceComesBack) {
  AnsweredLine* answered = GoRemoteAnswered();
  answered->answerAtMs = MsOfDay() + 10000;
  line->input = "seen";
  SetFlag(pcbsys::Display, false);
  ChatWithLocalKeys("");
  EXPECT_NE(answered->screenAtAnswer.find("seen"), std::string::npos) << answered->screenAtAnswer;
  EXPECT_EQ(door.PcbSys[pcbsys::Display], ' ');
  EXPECT_EQ(door.PcbSys[pcbsys::Display + 1], '0');
}

TEST_F(ChatTest, SecondF10DuringTheChatDoesNotNest) {
  GoRemote();
  line->inputFromMs = MsOfDay() + 3600 * 1000;
  ChatWithLocalKeys("ab" + std::string(F10, 2) + "c\x1b");
  EXPECT_EQ(ChatRows(), std::vector<std::string>{"abc"});
  EXPECT_EQ(ScreenText().find("Sysop CHAT active at"), ScreenText().rfind("Sysop CHAT active at"));
  EXPECT_EQ(door.TypeAhead, "\r");
}

TEST_F(ChatTest, CarrierLossEndsTheChatNormally) {
  AnsweredLine* answered = GoRemoteAnswered();
  answered->answerAtMs = -1;
  answered->dropAtMs = MsOfDay() + 10000;
  line->input = "bye";
  ChatWithLocalKeys("");
  EXPECT_EQ(ChatRows(), std::vector<std::string>{"bye"});
  std::string log = ReadFile("caller.log");
  EXPECT_NE(log.find("Sysop CHAT ended at"), std::string::npos) << log;
  EXPECT_TRUE(door.CallEnded);
  EXPECT_FALSE(door.ChatActive);
}

// A long chat: the caller's time is used up and the caller types nothing for
// minutes, yet neither ends the call while the chat lasts. The keyboard
// time-out would end the program, so the chat runs in a child process.
TEST_F(ChatTest, TimeLimitAndKeyboardTimeOutWaitDuringTheChat) {
  GoRemoteAnswered()->answerAtMs = MsOfDay() + 5 * 60 * 1000 + 500;
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 9 * 60 + 1);  // a minute left
  door.Board.KbdTimeout = 1;
  line->input = "late";
  line->inputFromMs = MsOfDay() + 5 * 60 * 1000;
  EXPECT_EXIT(
      {
        ChatWithLocalKeys("");
        bool whole = ScreenText().find("Sysop CHAT ended at 10:05") != std::string::npos &&
                     ScreenText().find("Time Limit Exceeded!") == std::string::npos &&
                     ScreenText().find("Keyboard Time Expired!") == std::string::npos && !door.CallEnded;
        if (!whole) fprintf(stderr, "%s", ScreenText().c_str());
        exit(whole ? 42 : 1);
      },
      testing::ExitedWithCode(42), "");
  // Afterwards the time limit applies again.
  PushLocalKeys("");
  line->inputFromMs = MsOfDay() + 3600 * 1000;
  line->input = "z";
  EXPECT_EQ(GetKey(), CarrierLostKey);
  EXPECT_NE(ScreenText().find("Time Limit Exceeded!"), std::string::npos);
}

}  // namespace
