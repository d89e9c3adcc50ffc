#include "console/shell.h"

#include <string>

#include "callerio/call_fixture.h"
#include "callerio/input.h"
#include "callerio/output.h"
#include "common/local_screen.h"
#include "platform/keyboard.h"

namespace {

const std::string AltI = std::string(1, '\0') + "\x17";
const std::string F5 = std::string(1, '\0') + "\x3F";

class InputFileTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    StartLocalCall();
    GoRemote();
    WriteFile("keys.txt", "abc");
  }

  // The next keys GetKey returns, with where each came from ('L' local, 'C' caller).
  std::string Keys(int n, std::string* from = nullptr) {
    std::string keys;
    for (int i = 0; i < n; ++i) {
      keys += static_cast<char>(GetKey());
      if (from) *from += door.KeyFromCaller ? 'C' : 'L';
    }
    return keys;
  }
};

TEST_F(InputFileTest, FileFeedsTheNextKeysThenTheKeyboardsAgain) {
  line->input = "z";
  PushLocalKeys(AltI + "keys.txt\r");
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_TRUE(door.InputFileActive);
  std::string from;
  EXPECT_EQ(Keys(4, &from), "abcz");
  EXPECT_EQ(from, "LLLC");
  EXPECT_FALSE(door.InputFileActive);
  EXPECT_EQ(door.InputFileHandle, -1);
}

TEST_F(InputFileTest, QuestionIsTheSysopsAlone) {
  // The caller types a name of their own while the question is up.
  line->input = "caller.txt\r";
  WriteFile("caller.txt", "XYZ");
  PushLocalKeys(AltI + "keyz\bs.txt\r");
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_EQ(Sent().find("Input from what file"), std::string::npos);
  EXPECT_EQ(Keys(4), "abcc");  // the caller's keys wait until the file is read
  EXPECT_EQ(ScreenText().find("Input from what file"), std::string::npos);  // erased after the answer
}

TEST_F(InputFileTest, NoFileOrAnUnreadableOneLeavesItOff) {
  for (const char* answer : {"\r", "missing.txt\r", "\x1b\r"}) {
    SCOPED_TRACE(answer);
    PushLocalKeys(AltI + answer);
    EXPECT_EQ(GetKey(), NoKey);
    EXPECT_FALSE(door.InputFileActive);
    EXPECT_EQ(ScreenText().find("DOS error"), std::string::npos);
  }
  // ESC cleared the typed name: "keys.txt" then ESC then Enter is no file.
  PushLocalKeys(AltI + "keys.txt\x1b\r");
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_FALSE(door.InputFileActive);
}

TEST_F(InputFileTest, AltIWhileOnTurnsItOffWithoutAQuestion) {
  PushLocalKeys(AltI + "keys.txt\r");
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_EQ(Keys(1), "a");
  // Keys come from the file first; the sysop's Alt-I is met by output.
  PushLocalKeys(AltI + "q");
  DisplayText("listing");
  EXPECT_FALSE(door.InputFileActive);
  EXPECT_EQ(door.InputFileHandle, -1);
  EXPECT_EQ(GetKey(), 'q');  // not taken as an answer
}

TEST_F(InputFileTest, ShellWithoutASysopTerminalRunsNothing) {
  door.ComSpec = "/bin/sh";
  PushLocalKeys(F5);
  EXPECT_EQ(GetKey(), NoKey);
  EXPECT_NE(ScreenText().find("No shell: the door has no sysop terminal of its own."), std::string::npos)
      << ScreenText();
  std::string sent = Sent();
  EXPECT_EQ(sent.find("Sysop exited to DOS"), std::string::npos) << sent;
  EXPECT_EQ(door.TypeAhead, "");
}

}  // namespace
