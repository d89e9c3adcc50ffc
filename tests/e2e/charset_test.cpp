// The caller's character set through the real door: the terminal probe of
// KORVA_CHARSET=auto, UTF-8 text and keys, and a VT-family terminal's screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/door_call.h"

namespace {

// A heading drawn with box characters, in code page 437 and in UTF-8.
const std::string Heading = "\xC9\xCD\xCD Volume one \xCD\xCD\xBB";
const std::string HeadingUtf8 = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90 Volume one \xE2\x95\x90\xE2\x95\x90\xE2\x95\x97";
const std::string CityCp437 = "Z\x9ARICH";
const std::string CityUtf8 = "Z\xC3\x9CRICH";

// What the probe sends before anything else when both answers come from
// row 1, column 1 and the character took one column.
const std::string ProbeUtf8Answered = "\x1b[6n\xC3\xA9\x1b[6n\x1b[1;1H \x1b[1;1H";
const std::string ProbeCp437Answered = "\x1b[6n\xC3\xA9\x1b[6n\x1b[1;1H  \x1b[1;1H";

class CharsetCall : public DoorCall {
 protected:
  void Start(TerminalKind kind, bool answers, const std::string& charset) {
    ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60", "allow_all=1"}));
    WriteWholeFile(door + "/lists/VOL001.LST",
                   Crlf({Heading, Entry("E01.ZIP", "first"), Entry("PHOTO.ZIP", "Pictures of " + CityCp437),
                         Entry("E03.ZIP", "third")}));
    OpenLine();
    line.caller->UseTerminal(kind, answers);
    StartOnLine({"KORVA_CHARSET=" + charset});
  }
  // Shows volume 1 from the Files menu, then quits.
  void ShowVolumeAndQuit() {
    Answer("Selection: ", "F");
    Answer("Selection: ", "1\r");
    Answer("Filename(s) to flag:", "\r");
    Answer("Selection: ", "\r");
    QuitAtTheMenu();
  }
  void Restart() {
    if (run.pid > 0) WaitDoor(run, 0);
    run = DoorRun{};
    line = RemoteLine{};
  }
};

TEST_F(CharsetCall, TerminalAnsweringAsUtf8GetsUtf8) {
  Start(TerminalKind::VtUtf8, true, "auto");
  ShowVolumeAndQuit();
  const std::string& got = Caller().Received();
  EXPECT_TRUE(got.starts_with(ProbeUtf8Answered)) << got.substr(0, 60);
  EXPECT_NE(got.find(HeadingUtf8), std::string::npos);
  EXPECT_EQ(got.find(Heading), std::string::npos);
  EXPECT_EQ(Caller().Screen().CursorRequests(), 2);
}

// A code page 437 terminal that answers the probe, and one that does not, get
// the bytes of a call whose set is fixed at cp437, after the probe's own.
TEST_F(CharsetCall, Cp437AndSilentTerminalsGetTodaysBytes) {
  Start(TerminalKind::PcAnsi, false, "cp437");
  ShowVolumeAndQuit();
  std::string today = Caller().Received();
  ASSERT_NE(today.find(Heading), std::string::npos);
  ASSERT_FALSE(today.starts_with("\x1b[6n"));

  struct Case {
    const char* name;
    bool answers;
    std::string probe;
    int requests;
  } cases[] = {
      {"answers as code page 437", true, ProbeCp437Answered, 2},
      {"does not answer", false, "\x1b[6n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Start(TerminalKind::PcAnsi, c.answers, "auto");
    ShowVolumeAndQuit();
    EXPECT_EQ(Caller().Received(), c.probe + today);
    EXPECT_EQ(Caller().Screen().CursorRequests(), c.requests);
  }
  // The silent terminal's screen shows nothing of the probe.
  EXPECT_EQ(Caller().Screen().ScreenText().find("6n"), std::string::npos);
}

TEST_F(CharsetCall, SearchTypedInUtf8FindsTheCodePage437Line) {
  Start(TerminalKind::VtUtf8, false, "utf8");
  Answer("Selection: ", "T");
  Answer("Enter Search Text", CityUtf8 + "\r");
  size_t from = Caller().Received().size();
  Answer("Filename(s) to flag:", "\r");
  std::string results = Caller().Received().substr(from);
  EXPECT_NE(results.find("Pictures of " + CityUtf8), std::string::npos) << results;
  EXPECT_GT(Caller().Screen().FindRow("Pictures of " + CityCp437), 0);
  Answer("Selection: ", "Q");
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
}

// A terminal slow to answer the probe: its answer comes 2.5 seconds after the
// request, long after the door went on with code page 437; another comes in
// the middle of a search text. Neither is a key: no request screen opens at
// the menu, and the search is for what the caller typed.
TEST_F(CharsetCall, LateCursorReportsChangeNothing) {
  Start(TerminalKind::PcAnsi, false, "auto");
  ASSERT_TRUE(Caller().WaitFor("\x1b[6n", 20000));
  long long asked = MonotonicMs();
  ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000));
  Caller().ReadFor(static_cast<int>(std::max(0LL, asked + 2500 - MonotonicMs())));
  size_t before = Caller().Received().size();
  ASSERT_TRUE(Caller().SendRaw("\x1b[1;1R"));
  Caller().ReadFor(1000);
  EXPECT_EQ(Caller().Received().substr(before), "") << "the late answer was taken as keys";

  Answer("", "T");
  ASSERT_TRUE(Caller().WaitFor("Quit]: "));
  ASSERT_TRUE(Caller().Send("ph"));
  ASSERT_TRUE(Caller().WaitFor("ph"));
  ASSERT_TRUE(Caller().SendRaw("\x1b[10;44R"));
  ASSERT_TRUE(Caller().Send("oto\r"));
  ASSERT_TRUE(Caller().WaitFor("Filename(s) to flag:"));
  const std::string& got = Caller().Received();
  EXPECT_NE(got.find("photo\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("PHOTO.ZIP"), std::string::npos);
  EXPECT_EQ(got.find("Enter Volume(s)"), std::string::npos);
  ASSERT_TRUE(Caller().Send("\r"));
  QuitAtTheMenu();
}

// On a VT-family terminal every cleared screen starts at the top, and the
// flash of a full input line leaves the caller's text standing.
TEST_F(CharsetCall, VtTerminalScreensStartAtTheTop) {
  Start(TerminalKind::VtUtf8, false, "utf8");
  const CallerTerminal& screen = Caller().Screen();
  Answer("Selection: ", "F");
  ASSERT_TRUE(Caller().WaitFor("Selection: "));
  EXPECT_EQ(screen.FindRow("Volumes on line:"), 1);
  ASSERT_TRUE(Caller().Send("123456"));
  ASSERT_TRUE(Caller().WaitFor("\a\xE2\x86\x91\b \b"));
  EXPECT_NE(screen.RowText(21).find("Selection: 12345"), std::string::npos) << screen.RowText(21);
  ASSERT_TRUE(Caller().Send("\x1b" "1\r"));
  Answer("Filename(s) to flag:", "E01.ZIP\r");
  Answer("Selection: ", "0\r");
  ASSERT_TRUE(Caller().WaitFor("Filename(s) to flag:"));
  EXPECT_EQ(screen.FindRow("Flagged files: E01.ZIP"), 1);
  ASSERT_TRUE(Caller().Send("\r"));
  Answer("Selection: ", "\r");
  Answer("Selection: ", "Q");
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
