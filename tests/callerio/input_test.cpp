/*
 * Tests the caller input side: the line editor and its character filter, hot-key input with its
 * time-out, command parsing, key sources and cursor-report filtering. The fixture's line object
 * stands in for the caller: what the caller types is placed in line->input, with inputFromMs
 * setting when it arrives and carrier standing for the connection. Sent() and the local screen
 * show the echo. Because door state such as LineCount, CommandKeys and TypeAhead carries over
 * between calls, cases inside one test run in order without a reset unless they call one.
 */
#include "callerio/input.h"

#include "callerio/call_fixture.h"
#include "callerio/output.h"
#include "kit/boardfiles.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "support/strings.h"
#include "support/timing.h"

namespace {

class InputTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    GoRemote();
    // A RunMode of 'G' keeps the low-time warning off. LowTimeWarningAfterAnAcceptedLine switches
    // it on with '-'.
    door.RunMode = 'G';  // no low-time warning unless a test asks for it
  }

  // The caller types keys into a new input line.
  std::string Edit(const std::string& keys, int maxLen = 255) {
    // The whole key sequence is queued before InputLine runs, so keys after the ending CR stay
    // unread and CallerKeysLeft() can check them.
    line->input = keys;
    std::string buf;
    InputLine(buf, maxLen);
    return buf;
  }
};

TEST_F(InputTest, LineEditorKeys) {
  struct Case {
    const char* name;
    std::string keys;
    int maxLen;
    std::string buf;
  } cases[] = {
      {"plain line", "abc\r", 255, "abc"},
      {"backspace", "abc\b\r", 255, "ab"},
      {"delete", "abc\x7f\r", 255, "ab"},
      {"backspace on an empty line", "\b\bx\r", 255, "x"},
      {"escape erases the line", "abc\x1bxy\r", 255, "xy"},
      {"tab from length 3", "abc\t\r", 255, "abc     "},
      {"tab from length 8", "abcdefgh\t\r", 255, "abcdefgh        "},
      {"tab stops at the limit", "abcdefgh\t\r", 10, "abcdefgh  "},
      {"tab on a full line", "abc\t\r", 3, "abc"},
      {"line feed ignored", "a\nb\r", 255, "ab"},
      {"full line drops keys", "abcd\r", 3, "abc"},
      {"filtered characters dropped", "a\x80\xe0\xfe" "b\r", 255, "ab"},
      {"box characters kept", "a\xb3\xda\r", 255, "a\xb3\xda"},
      {"control characters flashed", "a\x01\x1c\x1f" "b\r", 255, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLocalScreen();
    EXPECT_EQ(Edit(c.keys, c.maxLen), c.buf);
    EXPECT_EQ(CallerKeysLeft(), "");
    EXPECT_EQ(door.LineCount, 1);
    // Trailing blanks from a tab don't show in ScreenRowText, so the expected echo is trimmed the
    // same way.
    std::string echo = c.buf;
    TrimRight(echo);
    EXPECT_EQ(ScreenRowText(1), echo);
  }
}

TEST_F(InputTest, LocalKeysTheEditorIgnores) {
  // The local keys are a lone 0xE3 and a two-byte extended key (NUL then a scan code). Both are
  // consumed without entering the line.
  for (std::string local : {std::string("\xe3"), std::string("\0\x47", 2)}) {
    PushLocalKeys(local);
    EXPECT_EQ(Edit("ab\r"), "ab");
    EXPECT_EQ(LeftoverKeys(), "");
  }
}

TEST_F(InputTest, AllowAllCharsSwitchesTheFilterOff) {
  door.Board.AllowAllChars = true;
  EXPECT_EQ(Edit("a\x80\xfe\r"), "a\x80\xfe");
}

TEST_F(InputTest, InputFilterRanges) {
  for (int c = 0; c < 256; c++) {
    // The pass set is backspace, tab, CR, ESC, 28, 29 and 31, then 32-127, 169-223 and 247-250.
    // Every other value is mapped to 0.
    bool passes = c == 8 || c == 9 || c == 13 || c == 27 || c == 28 || c == 29 || c == 31 ||
                  (c >= 32 && c <= 127) || (c >= 169 && c <= 223) || (c >= 247 && c <= 250);
    EXPECT_EQ(InputFilter(static_cast<uint8_t>(c)), passes ? c : 0) << c;
  }
}

TEST_F(InputTest, CtrlKCancelsOutputAndEndsTheLine) {
  // Ctrl-K ends the line with what was typed so far, "a". It sets LineCount to 2000 and leaves the
  // keys after it unread.
  EXPECT_EQ(Edit("a\x0b" "b\r"), "a");
  EXPECT_EQ(door.LineCount, 2000);
  EXPECT_EQ(CallerKeysLeft(), "b\r");
}

TEST_F(InputTest, CancelledOutputDiscardsTheQueuedEnter) {
  // ForceEnter queues an Enter. The check shows it doesn't end the next line early, since the line
  // still reads "ok".
  ForceEnter();
  EXPECT_EQ(Edit("ok\r"), "ok");
}

// 0xFF and 0xE3 are a caller's keys like any other (a non-breaking space and
// a pi in code page 437): neither pauses output, ends the line or takes the
// key after it.
TEST_F(InputTest, CallerFfAndE3AreKeys) {
  // With a COM driver in place of BIOS comm, the driver's own handling is what the check covers.
  door.UseBiosComm = false;
  InstallComDriver(0);
  door.Board.AllowAllChars = true;
  for (std::string typed : {"\xFFq", "\xE3q", "a\xFF\xE3\xFFq"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(Edit(typed + "\r"), typed);
    EXPECT_FALSE(door.CallEnded);
    EXPECT_FALSE(door.XoffReceived);
  }
}

TEST_F(InputTest, HotKeyInput) {
  struct Case {
    const char* name;
    bool allowed;
    std::string commandKeys;
    std::string keys;
    std::string buf;
    std::string left;
  } cases[] = {
      {"a letter ends at once", true, "", "d2\r", "d", "2\r"},
      {"digits end after two quiet seconds", true, "", "12", "12", ""},
      {"a blank is no command key", true, "", "1 2\r", "1 ", "2\r"},
      {"semicolon switches hot keys off", true, "D", "d;x.zip\r", "d;x.zip", ""},
      {"a command key waits", true, "D", "dx\r", "dx", "\r"},
      {"N waits for S at the More prompt", true, "N", "nsy", "ns", "y"},
      {"Y answers the More prompt", true, "N", "yn", "y", "n"},
      {"tab ends on its first blank", true, "N", "1\tx", "1 ", "x"},
      {"default key set means no hot keys", true, DefaultCommandKeys(), "d2\r", "d2", ""},
      {"caller does not allow hot keys", false, "", "d2\r", "d2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // HotKeyFlags value 4 lets this caller use hot keys.
    door.UserRecord[users::HotKeyFlags] = c.allowed ? 4 : 0;
    door.CommandKeys = c.commandKeys;
    EXPECT_EQ(Edit(c.keys), c.buf);
    EXPECT_EQ(CallerKeysLeft(), c.left);
  }
}

// Hot-key input counts the board's time-out in two-second waits and beeps
// in its last half minute.
TEST_F(InputTest, HotKeyInputCountsTheTimeOut) {
  struct Case {
    int16_t kbdTimeout;
    int keyAfterSeconds;
    bool bells;
  } cases[] = {{1, 20, false}, {1, 36, true}, {600, 20, false}, {-1, 20, false}, {0, 100, false}};
  door.UserRecord[users::HotKeyFlags] = 4;
  door.CommandKeys = "N";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbdTimeout);
    door.Board.KbdTimeout = c.kbdTimeout;
    // inputFromMs holds the key back until that moment of the day.
    line->inputFromMs = MsOfDay() + 1000 * c.keyAfterSeconds;
    line->input = "x";
    std::string buf;
    InputLine(buf, 255);
    EXPECT_EQ(buf, "x");
    EXPECT_EQ(Sent().find('\a') != std::string::npos, c.bells);
  }
}

TEST_F(InputTest, SilentHotKeyInputEndsTheCall) {
  door.UserRecord[users::HotKeyFlags] = 4;
  door.CommandKeys = "N";
  door.Board.KbdTimeout = 1;
  std::string buf;
  // With no key ever typed the time-out ends the process with code 0. The exit(1) after InputLine
  // makes the test fail if it returns instead.
  EXPECT_EXIT((InputLine(buf, 255), std::exit(1)), testing::ExitedWithCode(0), "");
}

TEST_F(InputTest, CommandLineNonStopSuffix) {
  struct Case {
    std::string typed;
    std::string command;
    int16_t lineCount;
  } cases[] = {
      {"dir ns\r", "DIR", -30000},
      {"dir;ns\r", "DIR", -30000},
      {"ns dir\r", "NS DIR", 2},
      {"dirns\r", "DIRNS", 2},
      {"dir ns x\r", "DIR NS X", 2},
      {"a ns ns\r", "A NS NS", 2},
  };
  for (const Case& c : cases) {
    line->input = c.typed;
    GetCommand(0);
    EXPECT_EQ(door.CommandLine, c.command) << c.typed;
    EXPECT_EQ(door.LineCount, c.lineCount) << c.typed;
  }
}

TEST_F(InputTest, PromptCommandAsksAgainAfterCancelledOutput) {
  // The Ctrl-K after "x" cancels that answer, and the prompt asks again and takes "y".
  line->input = "x\x0b" "y\r";
  PromptCommand("Command?", "");
  EXPECT_EQ(door.CommandLine, "Y");
  EXPECT_EQ(door.LineCount, 2);
}

TEST_F(InputTest, PromptNoneUsesTheDefaultKeysAndTheNoneHint) {
  door.CommandKeys = "N";
  door.NoneHint = "(/Q = Quit)? ";
  door.UserRecord[users::HotKeyFlags] = 4;
  line->input = "ab\r";
  PromptNone("Name:", "(U)nflag, ");
  EXPECT_EQ(door.CommandKeys, DefaultCommandKeys());
  EXPECT_EQ(door.CommandLine, "AB");
  // The prompt text, the extra text and NoneHint are sent in order before the echo.
  EXPECT_EQ(Sent(), "Name: (U)nflag, (/Q = Quit)? ab\r\n");
}

TEST_F(InputTest, DefaultCommandKeys) {
  ResetCommandKeys();
  EXPECT_EQ(door.CommandKeys,
            "!\"#$%&'()*+, -./ :<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`");
}

TEST_F(InputTest, KeySourcesInPriorityOrder) {
  // One key waits in each source. Type-ahead is read first, then local keys, then the caller's
  // line. Only the last two set KeyFromCaller, to false and true.
  line->input = "r";
  PushLocalKeys("l");
  door.TypeAhead = "t";
  door.KeyFromCaller = true;
  EXPECT_EQ(GetKey(), 't');
  EXPECT_TRUE(door.KeyFromCaller);  // type-ahead leaves it as it was
  EXPECT_EQ(GetKey(), 'l');
  EXPECT_FALSE(door.KeyFromCaller);
  EXPECT_EQ(GetKey(), 'r');
  EXPECT_TRUE(door.KeyFromCaller);
}

// A terminal's answer to a cursor position request (ESC [ row ; col R) is
// never a key, whenever it comes; what only begins like one is keys.
TEST_F(InputTest, CursorReportsAreNeverKeys) {
  struct Case {
    const char* name;
    std::string typed;
    std::string later;  // arrives 100 ms after the first key is asked for
    std::string keys;   // returned before the CR
  } cases[] = {
      {"between keys", "a\x1b[12;40Rb\r", "", "ab"},
      {"two in a row", "\x1b[1;1R\x1b[24;80Rz\r", "", "z"},
      {"cut between reads", "a\x1b[3", "1;1Rb\r", "ab"},
      {"after an escape key", "\x1b\x1b[2;2Rq\r", "", "\x1bq"},
      {"an arrow key stays keys", "\x1b[Ax\r", "", "\x1b[Ax"},
      {"escape and a digit", "\x1b" "1\r", "", "\x1b" "1"},
      {"no column", "\x1b[12Ry\r", "", "\x1b[12Ry"},
      {"too many digits", "\x1b[12345;1R\r", "", "\x1b[12345;1R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCallerKeys();
    line->input = c.typed;
    std::string keys;
    int32_t laterAt = MsOfDay() + 100;
    // At most 40 waits of 50 ms each. The later text is appended once 100 ms have passed, and
    // INT32_MAX keeps it from being appended again.
    for (int i = 0; i < 40; ++i) {
      if (!c.later.empty() && MsOfDay() >= laterAt) {
        line->input += c.later;
        laterAt = INT32_MAX;
      }
      Key key = WaitKey(50);
      if (key == '\r') break;
      if (key != NoKey) keys += static_cast<char>(key);
    }
    EXPECT_EQ(keys, c.keys);
  }
}

// A lone ESC (or what could begin a report) becomes a key after a moment,
// without waiting for anything more.
TEST_F(InputTest, HeldEscapeBecomesAKeyAfterAMoment) {
  for (const std::string typed : {"\x1b", "\x1b[5;"}) {
    ResetCallerKeys();
    line->input = typed;
    int32_t start = MsOfDay();
    EXPECT_EQ(GetKey(), 0x1b);
    // The held ESC is released between 250 and 500 ms. The rest of the typed text then follows as
    // ordinary keys.
    EXPECT_GE(MsOfDay() - start, 250);
    EXPECT_LT(MsOfDay() - start, 500);
    std::string rest;
    while (KeyWaiting()) rest += static_cast<char>(GetKey());
    EXPECT_EQ(rest, typed.substr(1));
  }
}

TEST_F(InputTest, WaitingForAKeyTakesCtrlSAsAKey) {
  door.UseBiosComm = false;
  InstallComDriver(0);
  line->input = "\x13";
  line->inputFromMs = MsOfDay() + 100;  // typed once the wait has begun
  // A Ctrl-S that arrives while GetKey waits is returned as a key. After the following output,
  // XoffChar holds 0x13.
  EXPECT_EQ(GetKey(), 0x13);
  DisplayText("more");
  EXPECT_EQ(door.XoffChar, 0x13);
}

TEST_F(InputTest, ExtendedLocalKeyIsNoKey) {
  PushLocalKeys(std::string("\0\x47", 2));
  // Both bytes of the extended key are consumed, and GetKey returns NoKey.
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_EQ(LeftoverKeys(), "");
}

TEST_F(InputTest, WaitKeyTimesOut) {
  door.LocalMode = true;
  int32_t start = MsOfDay();
  EXPECT_EQ(WaitKey(2000), NoKey);
  int32_t waited = MsOfDay() - start;
  // The wait ends no sooner than the 2000 ms asked for and within 500 ms after it.
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 2500);
  PushLocalKeys("k");
  EXPECT_EQ(WaitKey(2000), 'k');
}

TEST_F(InputTest, CarrierLossEndsInputAtOnce) {
  line->carrier = false;
  line->input = "abc\r";
  std::string buf = "kept";
  int32_t start = MsOfDay();
  // With the carrier gone, InputLine leaves buf unchanged, marks the call ended without waiting,
  // and shows no "Carrier Lost" line. Later GetKey calls return CarrierLostKey.
  InputLine(buf, 255);
  EXPECT_EQ(buf, "kept");
  EXPECT_TRUE(door.CallEnded);
  EXPECT_EQ(GetKey(), CarrierLostKey);
  EXPECT_EQ(MsOfDay(), start);  // nothing waited
  EXPECT_EQ(ScreenRowText(2).find("Carrier Lost"), std::string::npos);
}

TEST_F(InputTest, KeyWaiting) {
  door.LocalMode = true;
  line->carrier = false;
  EXPECT_FALSE(KeyWaiting());
  door.TypeAhead = "x";
  EXPECT_TRUE(KeyWaiting());
  door.TypeAhead.clear();
  door.LocalMode = false;
  line->carrier = true;
  EXPECT_FALSE(KeyWaiting());
  line->input = "y";
  EXPECT_TRUE(KeyWaiting());
  line->input.clear();
  GetKey();
  // In remote mode a lost carrier counts as a waiting key, so a caller of KeyWaiting goes on to
  // read CarrierLostKey.
  line->carrier = false;
  EXPECT_TRUE(KeyWaiting());
}

TEST_F(InputTest, LowTimeWarningAfterAnAcceptedLine) {
  door.RunMode = '-';
  // These settings give three minutes left, as the warning text shows. The warning appears after
  // an accepted line, only once for the same count, and not at all with RunMode 'R'.
  SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, 10 * 60 - 57);
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 60);
  Edit("a\r");
  EXPECT_EQ(ScreenRowText(2), "Warning: Automatic disconnect in (3) minutes!");
  ResetLocalScreen();
  Edit("b\r");
  EXPECT_EQ(ScreenRowText(2), "");  // once for the same minutes
  door.RunMode = 'R';
  SetInt16(door.PcbSys.data(), pcbsys::TimeLimit, 59);
  Edit("c\r");
  EXPECT_EQ(ScreenRowText(2), "");
}

}  // namespace
