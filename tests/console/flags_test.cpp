/*
 * Tests the flag prompt, the file-name check and the transfer result check. FlagFiles takes an
 * answer from door.CommandLine when one is stacked, or else from the keyboard. It uppercases the
 * names and appends them to door.FlagList. For each name it keeps a volume, taken from a "/number"
 * the caller wrote or from the FlagOrigin callback in scope. CheckResultFile reads
 * door.DoorResPath, shows its lines, deletes named files that sit directly in door.HomeDirCheck
 * and removes the result file. Cases that share a fixture reset all modules and start a local
 * call, because the flag list and its volumes outlive a single FlagFiles call.
 */
#include "console/flags.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/door_test.h"
#include "common/fake_line.h"
#include "common/local_screen.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "support/timing.h"

namespace {

// A local call makes FlagFiles read its answer from keys queued with PushLocalKeys, so no caller
// line is needed.
class FlagsTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    StartLocalCall();
  }
};

// Mode 0 is the flag form and mode 1 the download form. Each clears the list with a different
// answer, U or /Q, matched in either case. In the other form that answer is just another name.
TEST_F(FlagsTest, AnswersChangeTheListByForm) {
  struct Case {
    const char* what;
    int mode;
    std::string list;
    std::string typed;
    std::string expected;
  };
  // The last case traces the 255-character cap: 250 X's, one joining blank and "ABCD" make 255, so
  // "EFGH" is dropped.
  const Case cases[] = {
      {"two names on an empty list", 0, "", "a.zip b.zip\r", "A.ZIP B.ZIP"},
      {"appended after one blank", 0, "A.ZIP B.ZIP", "C.ZIP\r", "A.ZIP B.ZIP C.ZIP"},
      {"U clears when flagging", 0, "A.ZIP", "u\r", ""},
      {"/Q is a name when flagging", 0, "A.ZIP", "/Q\r", "A.ZIP /Q"},
      {"U is a name when downloading", 1, "A.ZIP", "U\r", "A.ZIP U"},
      {"/Q clears when downloading", 1, "A.ZIP", "/q\r", ""},
      {"Enter changes nothing", 0, "A.ZIP", "\r", "A.ZIP"},
      {"Enter changes nothing when downloading", 1, "A.ZIP", "\r", "A.ZIP"},
      {"text beyond 255 is lost", 0, std::string(250, 'X'), "ABCDEFGH\r",
       std::string(250, 'X') + " ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, FlagList and the volumes from the previous case would carry into this
    // one.
    ResetAllModulesForTest();
    StartLocalCall();
    door.FlagList = c.list;
    PushLocalKeys(c.typed);
    FlagFiles(c.mode);
    EXPECT_EQ(door.FlagList, c.expected);
    // Every answer is consumed, so no stacked command text is left for the next prompt.
    EXPECT_EQ(door.CommandLine, "");
  }
}

// A caller line whose carrier drops a little after the prompt is shown.
class DroppingLine : public FakeLine {
 public:
  // The carrier holds only while the clock is below dropAtMs. With the default of 0 there is no
  // carrier at all.
  bool Carrier() override { return MsOfDay() < dropAtMs; }
  int32_t dropAtMs = 0;
};

TEST_F(FlagsTest, CarrierLostAtThePromptLeavesTheListAlone) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ResetAllModulesForTest();
    StartLocalCall();
    door.LocalMode = false;
    auto line = std::make_unique<DroppingLine>();
    // Half a second lets the prompt go out before the carrier drops while FlagFiles waits for
    // keys.
    line->dropAtMs = MsOfDay() + 500;
    SetCallerLine(std::move(line));
    door.FlagList = "A.ZIP";
    FlagFiles(mode);
    // Losing the carrier ends the call and leaves the existing list untouched rather than treating
    // it as an empty answer.
    EXPECT_TRUE(door.CallEnded);
    EXPECT_EQ(door.FlagList, "A.ZIP");
    EXPECT_EQ(door.CommandLine, "");
    // A call that has ended takes no stacked answer either.
    door.CommandLine = "B.ZIP";
    FlagFiles(mode);
    EXPECT_EQ(door.FlagList, "A.ZIP");
  }
}

// In the flag form the current list is printed before the question, so the caller sees what is
// already flagged.
TEST_F(FlagsTest, PromptShowsTheListFirst) {
  door.FlagList = "A.ZIP B.ZIP C.ZIP";
  PushLocalKeys("\r");
  FlagFiles(0);
  std::string screen = ScreenText();
  size_t list = screen.find("Flagged files: A.ZIP B.ZIP C.ZIP");
  size_t prompt = screen.find("Filename(s) to flag: (U)nflag, (Enter)=none?");
  ASSERT_NE(list, std::string::npos) << screen;
  ASSERT_NE(prompt, std::string::npos) << screen;
  EXPECT_LT(list, prompt);
}

// The download form with an empty list prints no list line, only its own question.
TEST_F(FlagsTest, DownloadFormPrompt) {
  PushLocalKeys("\r");
  FlagFiles(1);
  std::string screen = ScreenText();
  EXPECT_EQ(screen.find("Flagged files:"), std::string::npos);
  EXPECT_NE(screen.find("Filename(s) to Download: (Enter = Continue), (Enter)=none?"),
            std::string::npos)
      << screen;
}

// A stacked answer is used in place of the prompt: nothing is printed, and the queued "X.ZIP"
// stays unread.
TEST_F(FlagsTest, StackedAnswerIsTakenWithoutPrompt) {
  door.FlagList = "A.ZIP";
  door.CommandLine = "B.ZIP C.ZIP";
  PushLocalKeys("X.ZIP\r");
  FlagFiles(0);
  EXPECT_EQ(door.FlagList, "A.ZIP B.ZIP C.ZIP");
  EXPECT_EQ(door.CommandLine, "");
  std::string screen = ScreenText();
  EXPECT_EQ(screen.find("Filename(s) to flag:"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Flagged files:"), std::string::npos) << screen;
}

// What a flag remembers: the name goes into the caller's list, its volume
// beside it, from a "/volume" the caller wrote or from where it was flagged.
TEST_F(FlagsTest, FlagsKeepTheirVolume) {
  struct Case {
    const char* what;
    std::string typed;
    const char* origin;  // the volume of the listing shown; nullptr: none
    std::string list;
    std::vector<std::pair<std::string, std::string>> flags;
    std::string shown;
  };
  // Volumes are written with at least three digits: "7" becomes "007" and "0012" becomes "012",
  // while "1234" keeps four. A slash followed by nothing, by a non-digit or by "0" stays part of
  // the name. A doubled blank keeps an empty entry, so the names and flags stay aligned with
  // FlagList.
  const Case cases[] = {
      {"typed with no listing", "A.ZIP\r", nullptr, "A.ZIP", {{"A.ZIP", ""}}, "A.ZIP"},
      {"a volume after the slash",
       "readme.txt/7 B.ZIP\r",
       nullptr,
       "README.TXT B.ZIP",
       {{"README.TXT", "007"}, {"B.ZIP", ""}},
       "README.TXT/007 B.ZIP"},
      {"leading zeros and four digits",
       "A/0012 B/1234\r",
       nullptr,
       "A B",
       {{"A", "012"}, {"B", "1234"}},
       "A/012 B/1234"},
      {"flagged in a listing",
       "A.ZIP B.ZIP\r",
       "042",
       "A.ZIP B.ZIP",
       {{"A.ZIP", "042"}, {"B.ZIP", "042"}},
       "A.ZIP/042 B.ZIP/042"},
      {"a written volume wins over the listing's",
       "A.ZIP/9\r",
       "042",
       "A.ZIP",
       {{"A.ZIP", "009"}},
       "A.ZIP/009"},
      {"no number after the slash stays in the name",
       "A/B X/ Y/0\r",
       nullptr,
       "A/B X/ Y/0",
       {{"A/B", ""}, {"X/", ""}, {"Y/0", ""}},
       "A/B X/ Y/0"},
      {"two blanks give an empty name",
       "A/3  B\r",
       nullptr,
       "A  B",
       {{"A", "003"}, {"", ""}, {"B", ""}},
       "A/003  B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetAllModulesForTest();
    StartLocalCall();
    // ClearFlags drops the volume records so that each case starts with none.
    ClearFlags();
    std::string origin = c.origin ? c.origin : "";
    // The origin callback applies only while `from` exists. Here every name gets the case's
    // origin, and an empty string means no volume.
    FlagOrigin from([&](const std::string&) { return origin; });
    PushLocalKeys(c.typed);
    FlagFiles(0);
    EXPECT_EQ(door.FlagList, c.list);
    std::vector<std::pair<std::string, std::string>> got;
    for (const FlaggedFile& f : FlaggedFiles()) got.emplace_back(f.name, f.volume);
    EXPECT_EQ(got, c.flags);
    EXPECT_EQ(FlagListShown(), c.shown);
  }
}

// Volumes belong to names rather than prompts, so they survive later FlagFiles calls. They are
// dropped only when the list is cleared.
TEST_F(FlagsTest, VolumesFollowTheirNamesAcrossPromptsAndClearing) {
  ClearFlags();
  {
    FlagOrigin volume2([](const std::string&) { return std::string("002"); });
    PushLocalKeys("A.ZIP\r");
    FlagFiles(0);
  }
  // The origin ends with its scope: a later typed name has no volume.
  PushLocalKeys("B.ZIP\r");
  FlagFiles(0);
  {
    // A search knows each name's own volume.
    FlagOrigin search(
        [](const std::string& name) { return name == "C.ZIP" ? std::string("300") : ""; });
    PushLocalKeys("c.zip d.zip\r");
    FlagFiles(0);
  }
  EXPECT_EQ(FlagListShown(), "A.ZIP/002 B.ZIP C.ZIP/300 D.ZIP");
  PushLocalKeys("\r");
  // The download form shows the list with each volume beside its name.
  FlagFiles(1);
  EXPECT_NE(ScreenText().find("Flagged files: A.ZIP/002 B.ZIP C.ZIP/300 D.ZIP"), std::string::npos)
      << ScreenText();
  // Cleared with U, the list starts again with no volumes left over.
  PushLocalKeys("U\r");
  FlagFiles(0);
  PushLocalKeys("E.ZIP F.ZIP\r");
  FlagFiles(0);
  EXPECT_EQ(FlagListShown(), "E.ZIP F.ZIP");
  // A list the door cleared itself (a new call) takes no old volumes either.
  {
    FlagOrigin volume5([](const std::string&) { return std::string("005"); });
    PushLocalKeys("G.ZIP\r");
    FlagFiles(0);
  }
  // Emptying door.FlagList directly also discards G.ZIP's "005", so the next flag starts a fresh
  // list.
  door.FlagList.clear();
  PushLocalKeys("H.ZIP\r");
  FlagFiles(0);
  EXPECT_EQ(FlagListShown(), "H.ZIP");
}

// The cases accept at most 12 characters, so "MY_FILE-2.TXT" fails and "MY_FILE-2.TX" passes. They
// reject an empty name, a leading '-' or '.', path separators, blanks, shell characters,
// wildcards, a drive colon and non-ASCII bytes.
TEST(PlainFileName, OnlyNamesThatStayInTheirDirectory) {
  const std::pair<const char*, bool> cases[] = {
      {"A", true},
      {"GAME.ZIP", true},
      {"MY_FILE-2.TXT", false},  // 13 characters
      {"MY_FILE-2.TX", true},
      {"lower.zip", true},
      {"", false},
      {"-rf", false},
      {".HIDDEN", false},
      {"..", false},
      {"A/B", false},
      {"A\\B", false},
      {"..\\X.ZIP", false},
      {"A B", false},
      {"A;RM", false},
      {"A$B", false},
      {"A*", false},
      {"C:X.ZIP", false},
      {"\xE9T\xE9.ZIP", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainFileName(name), plain) << name;
}

class ResultFileTest : public FlagsTest {
 protected:
  // The DOS-drive test sets KORVA_DRIVE_C, and the environment is process-wide, so it is unset
  // here to keep it from reaching later tests.
  void TearDown() override {
    unsetenv("KORVA_DRIVE_C");
    FlagsTest::TearDown();
  }
};

// Only a file directly in the home directory is deleted; one in a subdirectory below it is kept.
// The message names the file without its path.
TEST_F(ResultFileTest, FileInHomeDirIsDeletedOthersKept) {
  WriteFile("BAD.EXE", "x");
  WriteFile("other/GOOD.ZIP", "x");
  door.HomeDirCheck = dir;
  door.DoorResPath = "RES.TXT";
  WriteFile("RES.TXT", dir + "/BAD.EXE 1234 ok\r\n" + dir + "/other/GOOD.ZIP 55 ok\r\n");
  CheckResultFile();
  EXPECT_FALSE(FileExists("BAD.EXE"));
  EXPECT_TRUE(FileExists("other/GOOD.ZIP"));
  EXPECT_FALSE(FileExists("RES.TXT"));
  EXPECT_NE(ScreenText().find("Invalid file (BAD.EXE) deleted!"), std::string::npos)
      << ScreenText();
}

TEST_F(ResultFileTest, DosStyleNamesAreShortenedAndCaseMatters) {
  // KORVA_DRIVE_C maps the "C:" drive to the test directory, so "C:\DOOR" resolves there. Both
  // slash kinds are accepted, but "c:\door" in lowercase does not match the home directory, so
  // KEEP.EXE stays.
  setenv("KORVA_DRIVE_C", dir.c_str(), 1);
  WriteFile("DOOR/BAD.EXE", "x");
  WriteFile("DOOR/KEEP.EXE", "x");
  WriteFile("FILES/GOOD.ZIP", "x");
  door.HomeDirCheck = "C:\\DOOR";
  door.DoorResPath = "RES.TXT";
  WriteFile("RES.TXT",
            "\r\n"
            "C:/DOOR/BAD.EXE 1234 cps;done\r\n"
            "C:\\FILES\\GOOD.ZIP 55 ok\r\n"
            "c:\\door\\KEEP.EXE 1\r\n"
            "no path here\r\n");
  CheckResultFile();
  EXPECT_FALSE(FileExists("DOOR/BAD.EXE"));
  EXPECT_TRUE(FileExists("DOOR/KEEP.EXE"));
  EXPECT_TRUE(FileExists("FILES/GOOD.ZIP"));
  EXPECT_FALSE(FileExists("RES.TXT"));
  // Every line is shown without its path: "FILES" never appears, and the ';' in "cps;done" is
  // shown as a blank. Lines that have no path are shown as they are.
  std::string screen = ScreenText();
  EXPECT_NE(screen.find("Invalid file (BAD.EXE) deleted!"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("KEEP.EXE) deleted"), std::string::npos) << screen;
  EXPECT_NE(screen.find("BAD.EXE 1234 cps done"), std::string::npos) << screen;
  EXPECT_NE(screen.find("GOOD.ZIP 55 ok"), std::string::npos) << screen;
  EXPECT_NE(screen.find("no path here"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("FILES"), std::string::npos) << screen;
}

TEST_F(ResultFileTest, MissingResultFileDoesNothing) {
  door.DoorResPath = "RES.TXT";
  door.GraphicsMode = true;
  CheckResultFile();
  EXPECT_FALSE(FileExists("RES.TXT"));
  // With no result file nothing is drawn, and the screen stays as ScreenRows blank rows.
  EXPECT_EQ(ScreenText(), std::string(ScreenRows, '\n'));
}

// Thirty lines on an 11-line page run past one screen. Only run mode '-' asks "More", and the
// queued "N" stops the listing before L129. In mode 'R' every line is printed.
TEST_F(ResultFileTest, MorePromptsOnlyInRunModeDash) {
  std::string lines;
  for (int i = 1; i <= 30; i++) lines += "L" + std::to_string(100 + i) + "\r\n";
  for (char mode : {'-', 'R'}) {
    SCOPED_TRACE(mode);
    ResetAllModulesForTest();
    StartLocalCall();
    door.UserRecord[users::PageLength] = 11;
    door.RunMode = mode;
    door.DoorResPath = "RES.TXT";
    door.LineCount = 1;
    WriteFile("RES.TXT", lines);
    PushLocalKeys("N\r");
    CheckResultFile();
    EXPECT_FALSE(FileExists("RES.TXT"));
    std::string screen = ScreenText();
    if (mode == '-') {
      EXPECT_NE(screen.find("L105"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("L129"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find("L129"), std::string::npos) << screen;
    }
  }
}

}  // namespace
