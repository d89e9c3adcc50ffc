// Calls of the real door with the caller on every kind of line: what the
// caller sees, what the door writes back for the board, and how it ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>

#include "e2e/local_door.h"
#include "e2e/remote_call.h"

namespace fs = std::filesystem;

namespace {

constexpr char SelectionPrompt[] = "Selection: ";

std::string ReadAll(const fs::path& path) { return ReadWholeFile(path.string()); }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int16_t Int16At(const std::string& record, size_t offset) {
  return static_cast<int16_t>(static_cast<uint8_t>(record[offset]) |
                              static_cast<uint8_t>(record[offset + 1]) << 8);
}

// A screen of numbered lines with an end marker. Long lines make a screen that
// outruns every buffer between the door and the caller in few lines.
std::string NumberedScreen(int lines, int width = 56) {
  std::string screen;
  char number[32];
  for (int i = 1; i <= lines; ++i) {
    snprintf(number, sizeof number, "LINE %06d ", i);
    std::string text = number;
    while (static_cast<int>(text.size()) < width) text += "the quick brown fox jumps over the lazy dog ";
    screen += text.substr(0, width) + "\r\n";
  }
  return screen + "END OF SCREEN\r\n";
}

// 1500 lines of 2000 characters: 3 MB.
std::string BigScreen() { return NumberedScreen(1500, 2000); }

// Each test builds a board in its own folder, starts the door on a line and
// plays the caller.
class RemoteCall : public ::testing::Test {
 protected:
  void SetUp() override { NewCall(); }

  void TearDown() override { EndCall(); }

  // Ends whatever call ran (killing a door still running) and gives the next
  // one a fresh folder; tests that loop over cases call it per case.
  void NewCall() {
    EndCall();
    std::string pattern = (fs::temp_directory_path() / "korva-remote-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
  }

  void EndCall() {
    if (run.pid > 0) WaitDoor(run, 0);
    if (HasFailure() && !root.empty() && !reported) {
      reported = true;
      std::string err = ReadAll(root / "door" / "door.stderr");
      std::cerr << "door stderr (end):\n" << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
      if (line.caller) std::cerr << "caller screen:\n" << line.caller->Screen().ScreenText();
    }
    line = RemoteLine{};
    run = DoorRun{};
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
    root.clear();
  }

  // The board of the fixture builder with a remote caller at 19200 (the port
  // speed, so hanging up does not wait) plus the given key=value settings.
  void MakeBoard(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> all = {"connect=19200", "logon=09:30", "timelimit=60"};
    all.insert(all.end(), settings.begin(), settings.end());
    ASSERT_TRUE(BuildBoard(root.string(), all));
    originalPcbSys = ReadAll(root / "pcb" / "PCBOARD.SYS");
    ASSERT_EQ(originalPcbSys.size(), 128u);
  }

  // Replaces line n (from 1) of PCBOARD.DAT.
  void SetDatLine(int n, const std::string& value) {
    std::string dat = ReadAll(root / "pcb" / "PCBOARD.DAT"), out;
    std::istringstream in(dat);
    std::string text;
    for (int i = 1; std::getline(in, text); ++i) out += (i == n ? value + "\r" : text) + "\n";
    WriteWholeFile((root / "pcb" / "PCBOARD.DAT").string(), out);
  }

  void SetMenuScreen(const std::string& bytes) {
    WriteWholeFile((root / "door" / "menu.scr").string(), bytes);
  }

  void Start(LineKind kind, char runMode = '-', int clockSpeed = 1,
             const std::string& clock = "2026-03-14 10:00:00") {
    line = OpenCallerLine(kind);
    ASSERT_TRUE(line.caller) << LineKindName(kind);
    std::string speed = clockSpeed > 1 ? "x" + std::to_string(clockSpeed) : "";
    run = StartDoor(KorvaBinary(), {"korva.cfg", (root / "pcb").string(), std::string(1, runMode)},
                    (root / "door").string(),
                    {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=" + clock + speed,
                     "KORVA_SCREEN_DUMP=" + (root / "screen.dump").string()},
                    line);
    ASSERT_GT(run.pid, 0);
  }

  ScriptedCaller& Caller() { return *line.caller; }

  void WaitForMenu(int timeoutMs = 20000) {
    ASSERT_TRUE(Caller().WaitFor(SelectionPrompt, timeoutMs)) << Caller().Received();
  }

  // Waits for the door to end and expects a clean exit with code 0.
  void ExpectCleanExit(int timeoutMs = 20000) {
    WaitDoor(run, timeoutMs, line.caller.get());
    EXPECT_FALSE(run.timedOut) << "the door did not end";
    EXPECT_EQ(run.exitCode, 0);
    std::string err = ReadAll(root / "door" / "door.stderr");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  std::string PcbSys() { return ReadAll(root / "pcb" / "PCBOARD.SYS"); }
  std::string CallerLog() { return ReadAll(root / "pcb" / "CALLER"); }
  std::string UserRecord(int n) { return ReadAll(root / "pcb" / "USERS").substr((n - 1) * 400, 400); }

  // The board sees no caller: the first nine bytes kept, the rest blank.
  void ExpectPcbSysCleared() {
    std::string sys = PcbSys();
    ASSERT_EQ(sys.size(), 128u);
    EXPECT_EQ(sys.substr(0, 9), originalPcbSys.substr(0, 9));
    EXPECT_EQ(sys.substr(9), std::string(119, ' '));
  }

  fs::path root;
  bool reported = false;
  std::string originalPcbSys;
  RemoteLine line;
  DoorRun run;
};

class RemoteLineKinds : public RemoteCall, public ::testing::WithParamInterface<LineKind> {};

TEST_P(RemoteLineKinds, CallerSeesTheMenuAndLeavesWithQ) {
  MakeBoard();
  Start(GetParam());
  WaitForMenu();
  const CallerTerminal& screen = Caller().Screen();
  EXPECT_EQ(screen.RowText(15).substr(5), "F)iles Menu") << screen.ScreenText();
  EXPECT_EQ(screen.RowText(19).substr(5), "Q)uit");
  EXPECT_EQ(screen.Attr(6, 15), 0x0F);  // key in bright white
  EXPECT_EQ(screen.Attr(8, 15), 0x0B);  // label in bright cyan
  EXPECT_NE(screen.RowText(23).find("The On-Line Korva Door Ver. 1.0."), std::string::npos);
  EXPECT_EQ(screen.Attr(40, 23), 0x08);
  EXPECT_EQ(screen.RowText(22).substr(5, 10), "Selection:");

  ASSERT_TRUE(Caller().Send("Q"));
  ExpectCleanExit();
  EXPECT_NE(Caller().Received().find("Returning to"), std::string::npos);
  // The board gets its record back whole; only the minutes left changed
  // (limit 60, logged on 09:30, now 10:00).
  std::string sys = PcbSys();
  ASSERT_EQ(sys.size(), 128u);
  EXPECT_EQ(Int16At(sys, 109), 30);
  EXPECT_EQ(sys.substr(0, 109), originalPcbSys.substr(0, 109));
  EXPECT_EQ(sys.substr(111), originalPcbSys.substr(111));
  EXPECT_FALSE(fs::exists(root / "door" / "sales.sys"));
  EXPECT_FALSE(fs::exists(root / "door" / "sales.dat"));
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoteLineKinds,
                         ::testing::Values(LineKind::Fd, LineKind::Telnet, LineKind::StdioPipes,
                                           LineKind::StdioSocket, LineKind::Pty),
                         [](const auto& param) {
                           std::string name = LineKindName(param.param);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct HangUpCase {
  LineKind kind;
  char runMode;
};

// A caller who hangs up at the menu ends the call at once and silently: the
// record line goes to the log, the user is saved, the board sees no caller.
TEST_F(RemoteCall, HangUpAtTheMenuEndsTheCall) {
  const HangUpCase cases[] = {{LineKind::Fd, '-'},         {LineKind::Telnet, 'N'},
                              {LineKind::StdioPipes, 'R'}, {LineKind::Pty, 'G'},
                              {LineKind::StdioSocket, '-'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LineKindName(c.kind)) + " mode " + c.runMode);
    NewCall();
    MakeBoard();
    Start(c.kind, c.runMode);
    WaitForMenu();
    double cpuBefore = DoorCpuSoFar(run.pid);
    Caller().Close();
    ExpectCleanExit(15000);
    EXPECT_LT(run.cpuSeconds - cpuBefore, 1.0) << "the door spun after the hang-up";
    std::string log = CallerLog();
    EXPECT_NE(log.find(c.runMode == 'G' ? "JOHN DOE Off Automatically" : "JOHN DOE Off Abnormally"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Carrier Lost"), std::string::npos) << log;
    ExpectPcbSysCleared();
    EXPECT_EQ(UserRecord(2).substr(93, 5), "09:30");
  }
}

// A caller who hangs up during output is noticed at the end of a line; the
// loss is announced and logged in run modes '-' and 'N' only.
TEST_F(RemoteCall, HangUpDuringOutputLogsCarrierLostByRunMode) {
  // Lines shorter than the door's 128-character pieces end in a line end
  // before the next byte of the file is read; pipes and ptys hold less than
  // the screen, so the door is still sending when the caller goes.
  const HangUpCase cases[] = {{LineKind::StdioPipes, '-'},
                              {LineKind::Pty, 'N'},
                              {LineKind::StdioPipes, 'R'},
                              {LineKind::Pty, 'G'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LineKindName(c.kind)) + " mode " + c.runMode);
    NewCall();
    MakeBoard({"page_length=0"});
    SetMenuScreen(NumberedScreen(1900, 120));
    Start(c.kind, c.runMode, 10);
    ASSERT_TRUE(Caller().WaitFor("LINE 000002", 20000));
    Caller().Close();
    ExpectCleanExit(20000);
    std::string log = CallerLog();
    bool announced = c.runMode == '-' || c.runMode == 'N';
    EXPECT_EQ(log.find("      Carrier Lost ...") != std::string::npos, announced) << log;
    EXPECT_NE(log.find(" Off A"), std::string::npos) << log;
    ExpectPcbSysCleared();
  }
}

// KbdTimeout 3 on a clock twenty times as fast: bells at 55, 58, 62, 90, 115,
// 118, 122, 150, 175 and 178 seconds of idleness, then the time-out at 180.
TEST_F(RemoteCall, KeyboardTimeOutRingsThenHangsUp) {
  constexpr int Speed = 20;
  MakeBoard({"kbd_timeout=3"});
  Start(LineKind::Telnet, '-', Speed);
  WaitForMenu();
  size_t promptEnd = Caller().Received().size();
  long long waitStart = Caller().ArrivalMs(promptEnd - 1);
  ASSERT_TRUE(Caller().WaitFor("Keyboard Time Expired!", 30000));
  ExpectCleanExit();
  EXPECT_TRUE(Caller().HungUp());

  const std::string& seen = Caller().Received();
  size_t expired = seen.find("Keyboard Time Expired!", promptEnd);
  std::vector<double> bellSeconds;
  for (size_t at = seen.find('\a', promptEnd); at != std::string::npos && at < expired;
       at = seen.find('\a', at + 1))
    bellSeconds.push_back((Caller().ArrivalMs(at) - waitStart) * Speed / 1000.0);
  const double expected[] = {55, 58, 62, 90, 115, 118, 122, 150, 175, 178};
  ASSERT_EQ(bellSeconds.size(), std::size(expected));
  // Measured from the first bell, so the start-up of the wait does not count.
  for (size_t i = 0; i < bellSeconds.size(); ++i)
    EXPECT_NEAR(bellSeconds[i] - bellSeconds[0], expected[i] - expected[0], 3.0) << "bell " << i;
  EXPECT_NEAR(bellSeconds[0], 55, 6.0);

  EXPECT_NE(CallerLog().find("      Keyboard Time Expired!"), std::string::npos);
  // The closing sequence does not run on this path: PCBOARD.SYS is as handed over.
  EXPECT_EQ(PcbSys(), originalPcbSys);
}

struct TimeLimitCase {
  char runMode;
  bool ended;
};

// One minute left on a clock twenty times as fast.
TEST_F(RemoteCall, TimeLimitEndsTheCallOnlyInModesDashAndN) {
  const TimeLimitCase cases[] = {{'-', true}, {'N', true}, {'R', false}, {'G', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.runMode);
    NewCall();
    MakeBoard({"timelimit=31"});
    Start(LineKind::Fd, c.runMode, 20);
    WaitForMenu();
    if (c.ended) {
      EXPECT_TRUE(Caller().WaitFor("Time Limit Exceeded!", 15000));
      ExpectCleanExit();
      EXPECT_NE(CallerLog().find("      Time Limit Exceeded!"), std::string::npos);
      ExpectPcbSysCleared();
    } else {
      Caller().ReadFor(6000);  // two minutes of clock time
      EXPECT_FALSE(DoorEnded(run));
      EXPECT_EQ(Caller().Received().find("Time Limit Exceeded!"), std::string::npos);
      ASSERT_TRUE(Caller().Send("Q"));
      ExpectCleanExit();
      EXPECT_EQ(PcbSys().substr(84, 8), "JOHN DOE");  // written back, not cleared
    }
  }
}

TEST_F(RemoteCall, EventCloserThanTheCallersTimeLowersTheLimitOnce) {
  MakeBoard();  // limit 60, logged on 09:30, now 10:00: 30 minutes left
  SetDatLine(112, "-1");
  SetDatLine(113, "10:10");
  SetDatLine(114, "0");
  Start(LineKind::Fd, '-', 20);
  WaitForMenu();
  Caller().ReadFor(4000);  // past the next minute, when the rule is applied again
  ASSERT_TRUE(Caller().Send("Q"));
  ExpectCleanExit();
  EXPECT_EQ(Count(Caller().Received(),
                  "Time limit reduced because an event is scheduled in 10 minutes."),
            1);
  std::string sys = PcbSys();
  EXPECT_EQ(Int16At(sys, 61), 40);
  int16_t left = Int16At(sys, 109);
  EXPECT_TRUE(left == 9 || left == 10) << left;
}

// A screen far bigger than every buffer on the way, shown without More
// prompts (page length 0), to a caller that controls the flow.
TEST_F(RemoteCall, XoffFromTheCallerPausesOutputUntilTheNextByte) {
  for (LineKind kind : {LineKind::Fd, LineKind::Pty}) {
    SCOPED_TRACE(LineKindName(kind));
    NewCall();
    MakeBoard({"page_length=0"});
    SetMenuScreen(BigScreen());
    Start(kind);
    ASSERT_TRUE(Caller().WaitFor("LINE 000001", 20000));
    ASSERT_TRUE(Caller().SendRaw("\x13"));
    Caller().ReadFor(1500);  // drain what was already on its way
    size_t paused = Caller().Received().size();
    double cpuBefore = DoorCpuSoFar(run.pid);
    Caller().ReadFor(2000);
    EXPECT_EQ(Caller().Received().size(), paused) << "output went on after XOFF";
    EXPECT_EQ(Caller().Received().find("END OF SCREEN"), std::string::npos);
    EXPECT_LT(DoorCpuSoFar(run.pid) - cpuBefore, 0.5) << "the door spun while paused";
    // Any byte resumes output and is itself dropped: this Q must not quit.
    ASSERT_TRUE(Caller().Send("Q"));
    ASSERT_TRUE(Caller().WaitFor("END OF SCREEN", 60000));
    WaitForMenu();
    Caller().ReadFor(1000);
    EXPECT_FALSE(DoorEnded(run)) << "the resuming byte reached the menu";
    ASSERT_TRUE(Caller().Send("Q"));
    ExpectCleanExit();
  }
}

TEST_F(RemoteCall, CtrlKFromTheCallerCancelsTheScreen) {
  for (LineKind kind : {LineKind::Fd, LineKind::Telnet}) {
    SCOPED_TRACE(LineKindName(kind));
    NewCall();
    MakeBoard({"page_length=0"});
    const std::string screen = BigScreen();
    SetMenuScreen(screen);
    Start(kind);
    ASSERT_TRUE(Caller().WaitFor("LINE 000001", 20000));
    ASSERT_TRUE(Caller().Send("\x0B"));
    WaitForMenu(60000);
    EXPECT_EQ(Caller().Received().find("END OF SCREEN"), std::string::npos);
    EXPECT_LT(Caller().Received().size(), screen.size() / 2);
    ASSERT_TRUE(Caller().Send("Q"));
    ExpectCleanExit();
  }
}

TEST_F(RemoteCall, ByteFFReachesATelnetCallerDoubledAndArrivesAsOne) {
  for (LineKind kind : {LineKind::Fd, LineKind::Telnet}) {
    SCOPED_TRACE(LineKindName(kind));
    NewCall();
    MakeBoard();
    SetMenuScreen("mark>\xFF<mark\r\n");
    Start(kind);
    WaitForMenu();
    EXPECT_NE(Caller().Received().find("mark>\xFF<mark"), std::string::npos);
    bool doubled = Caller().RawReceived().find("mark>\xFF\xFF<mark") != std::string::npos;
    EXPECT_EQ(doubled, kind == LineKind::Telnet);
    int row = Caller().Screen().FindRow("mark>");
    ASSERT_GT(row, 0);
    EXPECT_EQ(Caller().Screen().Char(6, row), 0xFF);
    EXPECT_EQ(Caller().Screen().Char(7, row), '<');
    ASSERT_TRUE(Caller().Send("Q"));
    ExpectCleanExit();
  }
}

enum class MoreOutcome { GoesOn, Stops, NonStop, FlagsThenAsks, AsksAgain };

struct MoreCase {
  const char* name;
  std::string answer;
  MoreOutcome outcome;
};

TEST_F(RemoteCall, MorePromptAnswers) {
  const MoreCase cases[] = {
      {"enter", "", MoreOutcome::GoesOn},        {"yes", "Y", MoreOutcome::GoesOn},
      {"no", "N", MoreOutcome::Stops},           {"non-stop", "NS", MoreOutcome::NonStop},
      {"flag", "F", MoreOutcome::FlagsThenAsks}, {"other", "X", MoreOutcome::AsksAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewCall();
    MakeBoard({"page_length=20"});
    SetMenuScreen(NumberedScreen(70));
    Start(LineKind::Fd);
    ASSERT_TRUE(Caller().WaitFor("More:", 20000));
    EXPECT_NE(Caller().Unmatched().find("(Enter) or (Y)es, (N)o, (F)lag, (NS)non-stop? "),
              std::string::npos);
    // The first page: lines up to 20 or so, not yet line 30.
    EXPECT_EQ(Caller().Received().find("LINE 000030"), std::string::npos);
    ASSERT_TRUE(Caller().Send(c.answer + "\r"));
    switch (c.outcome) {
      case MoreOutcome::GoesOn:
        EXPECT_TRUE(Caller().WaitFor("LINE 000030", 10000));
        EXPECT_TRUE(Caller().WaitFor("More:", 10000));
        ASSERT_TRUE(Caller().Send("NS\r"));
        EXPECT_TRUE(Caller().WaitFor("END OF SCREEN", 10000));
        break;
      case MoreOutcome::Stops:
        break;
      case MoreOutcome::NonStop:
        EXPECT_TRUE(Caller().WaitFor("END OF SCREEN", 10000));
        EXPECT_EQ(Caller().Unmatched().find("More:"), std::string::npos);
        break;
      case MoreOutcome::FlagsThenAsks:
        EXPECT_TRUE(Caller().WaitFor("Filename(s) to flag:", 10000));
        ASSERT_TRUE(Caller().Send("\r"));
        EXPECT_TRUE(Caller().WaitFor("More:", 10000));
        ASSERT_TRUE(Caller().Send("NS\r"));
        break;
      case MoreOutcome::AsksAgain:
        EXPECT_TRUE(Caller().WaitFor("More:", 10000));
        EXPECT_EQ(Caller().Received().find("LINE 000030"), std::string::npos);
        ASSERT_TRUE(Caller().Send("NS\r"));
        break;
    }
    WaitForMenu();
    if (c.outcome == MoreOutcome::Stops) {
      EXPECT_EQ(Caller().Received().find("LINE 000030"), std::string::npos);
    }
    ASSERT_TRUE(Caller().Send("Q"));
    ExpectCleanExit();
  }
}

TEST_F(RemoteCall, PageLengthTenOrLessNeverAsks) {
  for (const char* pageLength : {"page_length=10", "page_length=0"}) {
    SCOPED_TRACE(pageLength);
    NewCall();
    MakeBoard({pageLength});
    SetMenuScreen(NumberedScreen(70));
    Start(LineKind::Fd);
    WaitForMenu();
    EXPECT_NE(Caller().Received().find("END OF SCREEN"), std::string::npos);
    EXPECT_EQ(Caller().Received().find("More:"), std::string::npos);
    ASSERT_TRUE(Caller().Send("Q"));
    ExpectCleanExit();
  }
}

// Without More prompts a long screen must still arrive whole: the count of
// lines sent must not run into the output-cancelled mark of 2000.
TEST_F(RemoteCall, LongScreenWithoutMorePromptsArrivesWhole) {
  MakeBoard({"page_length=0"});
  SetMenuScreen(NumberedScreen(2500));
  Start(LineKind::Fd);
  WaitForMenu(60000);
  EXPECT_NE(Caller().Received().find("LINE 002500"), std::string::npos);
  EXPECT_NE(Caller().Received().find("END OF SCREEN"), std::string::npos);
  ASSERT_TRUE(Caller().Send("Q"));
  ExpectCleanExit();
}

// 100 KB of junk at the menu prompt: telnet commands, escape sequences, 0xE3,
// 0xFF, NULs and random bytes, but none of the menu's letters, so the door
// must still be at its menu afterwards and leave cleanly on Q.
std::string JunkBurst(bool telnet, uint32_t seed) {
  std::mt19937 random(seed);
  auto byte = [&] { return static_cast<char>(random() & 0xFF); };
  const std::string menuKeys = "FDTRQfdtrq";
  // The byte after a telnet command: a command without an option leaves it
  // as data, so it is no menu letter either.
  auto notIac = [&] {
    char c;
    do c = static_cast<char>(random() % 0xFF);
    while (menuKeys.find(c) != std::string::npos);
    return c;
  };
  std::string junk;
  while (junk.size() < 100 * 1024) {
    switch (random() % 6) {
      case 0:  // an option negotiation or a command
        junk += telnet ? std::string("\xFF") + static_cast<char>(0xF1 + random() % 14) + notIac()
                       : std::string("\xFF\xFB\x01");
        if (telnet && static_cast<uint8_t>(junk[junk.size() - 2]) == 0xFA) junk += "\xFF\xF0";
        break;
      case 1: junk += "\x1b[" + std::to_string(random() % 100) + ";" + "H\x1b[2J\x1b[0m"; break;
      case 2: junk += telnet ? "\xE3\xFF\xFF" : "\xE3\xFF"; break;
      case 3: junk += std::string(1 + random() % 8, '\0'); break;
      default:
        for (int i = 0; i < 16; ++i) {
          char c = byte();
          if (menuKeys.find(c) != std::string::npos) continue;
          if (telnet && c == '\xFF') junk += c;  // data 0xFF is doubled on telnet
          junk += c;
        }
    }
  }
  return junk;
}

TEST_F(RemoteCall, JunkFromTheCallerNeitherCrashesNorHangsTheDoor) {
  for (LineKind kind : {LineKind::Telnet, LineKind::Fd, LineKind::Pty, LineKind::StdioPipes}) {
    SCOPED_TRACE(LineKindName(kind));
    NewCall();
    MakeBoard();
    Start(kind);
    WaitForMenu();
    ASSERT_TRUE(Caller().SendRaw(JunkBurst(kind == LineKind::Telnet, 7), 30000));
    Caller().ReadFor(1000);
    EXPECT_FALSE(DoorEnded(run)) << "exit " << run.exitCode;
    // A blank first: a 0xFF at the end of the junk may have paused output.
    ASSERT_TRUE(Caller().Send(" Q", 10000));
    ExpectCleanExit(60000);
    EXPECT_NE(Caller().Received().find("Returning to"), std::string::npos);
  }
}

// A caller who connects and then neither types nor reads: the door waits
// without spinning and ends at the keyboard time-out.
TEST_F(RemoteCall, SilentCallerIsTimedOutWithoutSpinning) {
  for (LineKind kind : {LineKind::Pty, LineKind::StdioPipes, LineKind::Fd}) {
    SCOPED_TRACE(LineKindName(kind));
    NewCall();
    MakeBoard({"kbd_timeout=1"});
    Start(kind, '-', 30);
    WaitDoor(run, 30000);  // nothing is read while the door waits
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.cpuSeconds, 2.0);
    Caller().ReadAvailable();
    EXPECT_NE(Caller().Received().find("Keyboard Time Expired!"), std::string::npos);
  }
}

// A caller can ask for COMPRESS2 on its own input; the door negotiates no
// compression and drops the sub-negotiation, so the zlib stream after it is
// junk that inflates to nothing. Inflated, it would be 200 KB of "Q" keys.
TEST_F(RemoteCall, CompressedTelnetInputIsNotInflated) {
  // A stream whose own bytes, taken as keys, choose nothing at the menu.
  std::string stream;
  for (size_t size = 200 * 1024;; ++size) {
    std::string plain(size, 'Q');
    uLongf length = compressBound(plain.size());
    stream.assign(length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 9), Z_OK);
    stream.resize(length);
    if (stream.find_first_of("FDTRQfdtrq") == std::string::npos) break;
  }
  MakeBoard();
  Start(LineKind::Telnet);
  WaitForMenu();
  double cpuBefore = DoorCpuSoFar(run.pid);
  ASSERT_TRUE(Caller().SendRaw("\xFF\xFA\x56\xFF\xF0" + stream));
  Caller().ReadFor(1000);
  EXPECT_FALSE(DoorEnded(run)) << "the inflated keys quit the door";
  // A blank first: a byte of the stream may have paused output.
  ASSERT_TRUE(Caller().Send(" Q"));
  ExpectCleanExit();
  EXPECT_LT(run.cpuSeconds - cpuBefore, 1.0);
}

// $NAME$ and $FIRST$ in a screen show the caller's names as they are.
TEST_F(RemoteCall, ScreenShowsTheCallersNameUnaltered) {
  MakeBoard({"name=PAT O'BRIEN", "first=PAT"});
  SetMenuScreen("Hello $FIRST$ ($NAME$)\r\n");
  Start(LineKind::Fd);
  WaitForMenu();
  EXPECT_NE(Caller().Received().find("Hello PAT (PAT O'BRIEN)"), std::string::npos)
      << Caller().Screen().ScreenText();
  ASSERT_TRUE(Caller().Send("Q"));
  ExpectCleanExit();
}

struct StalledCase {
  LineKind kind;
  const char* setting;   // what ends the call
  bool ctrlS;            // the caller pauses output; otherwise he stops reading
  const char* message;   // in the caller log
};

// A caller who holds output with Ctrl-S, or stops reading, is ended by the
// time limit or the keyboard time-out as one who stops typing is.
TEST_F(RemoteCall, StalledCallerIsEndedByTheTimeLimitAndKeyboardTimeOut) {
  const StalledCase cases[] = {
      {LineKind::Fd, "timelimit=31", false, "      Time Limit Exceeded!"},
      {LineKind::Telnet, "timelimit=31", true, "      Time Limit Exceeded!"},
      {LineKind::Fd, "kbd_timeout=1", true, "      Keyboard Time Expired!"},
      {LineKind::StdioPipes, "kbd_timeout=1", false, "      Keyboard Time Expired!"},
  };
  for (const StalledCase& c : cases) {
    SCOPED_TRACE(std::string(LineKindName(c.kind)) + " " + c.setting + (c.ctrlS ? " Ctrl-S" : ""));
    NewCall();
    MakeBoard({c.setting, "page_length=0"});
    SetMenuScreen(BigScreen());
    // One minute left, or a one-minute time-out, is three seconds here.
    Start(c.kind, '-', 20);
    if (c.ctrlS) {
      ASSERT_TRUE(Caller().WaitFor("LINE 000002", 20000));
      ASSERT_TRUE(Caller().SendRaw("\x13"));
    }
    // Nothing more is read while the door is expected to end.
    WaitDoor(run, 20000);
    EXPECT_FALSE(run.timedOut) << "the stalled output held the door";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(CallerLog().find(c.message), std::string::npos) << CallerLog();
    if (std::string(c.setting) == "timelimit=31") ExpectPcbSysCleared();
  }
}

// Under a file-size limit the caller log cannot grow; the closing goes on
// without its lines and hands the board its files back.
TEST_F(RemoteCall, FileSizeLimitDoesNotStopTheClosing) {
  MakeBoard();
  const std::string log(4096, 'x');
  WriteWholeFile((root / "pcb" / "CALLER").string(), log);
  Start(LineKind::Fd);
  WaitForMenu();
  rlimit limit{log.size(), log.size()};
  ASSERT_EQ(prlimit(run.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
  Caller().Close();
  ExpectCleanExit(15000);
  EXPECT_EQ(CallerLog(), log);
  ExpectPcbSysCleared();
  EXPECT_EQ(UserRecord(2).substr(93, 5), "09:30");
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadAll(entry.path());
  return files;
}

// True once the door sleeps in poll() with nothing more on its way: the
// prompt is out whole and the door waits for a key.
bool WaitsForAKey(pid_t pid, ScriptedCaller& caller) {
  for (long long end = MonotonicMs() + 5000; MonotonicMs() < end;) {
    size_t before = caller.Received().size();
    caller.ReadFor(50);
    std::string wchan = ReadAll("/proc/" + std::to_string(pid) + "/wchan");
    if (caller.Received().size() == before && wchan.find("poll") != std::string::npos) return true;
  }
  return false;
}

struct HangUpPrompt {
  const char* name;
  std::vector<std::pair<const char*, const char*>> steps;  // (text to wait for, keys then)
  const char* prompt;                                      // where the caller hangs up
};

// A caller who hangs up at any prompt ends the call within two seconds; the
// board gets PCBOARD.SYS cleared, whole caller-log records and the caller's
// record, and no other file changes.
TEST_F(RemoteCall, HangUpAtEveryPromptEndsTheCallCleanly) {
  const HangUpPrompt prompts[] = {
      {"main menu", {}, SelectionPrompt},
      {"Files selection", {{SelectionPrompt, "F"}}, SelectionPrompt},
      {"More", {{SelectionPrompt, "F"}, {SelectionPrompt, "1\r"}}, "More:"},
      {"flag", {{SelectionPrompt, "F"}, {SelectionPrompt, "1\r"}, {"More:", "NS\r"}}, "Filename(s) to flag:"},
      {"search text", {{SelectionPrompt, "T"}}, "Enter Search Text"},
      {"download names", {{SelectionPrompt, "D"}}, "Filename(s) to Download:"},
      // The tape program's output is deleted once read: nothing stays behind.
      {"Press Enter",
       {{SelectionPrompt, "D"}, {"Filename(s) to Download:", "TOOLS1.ZIP\r"}},
       "Press (Enter) to continue:"},
      {"protocol",
       {{SelectionPrompt, "D"}, {"Filename(s) to Download:", "TOOLS1.ZIP\r"},
        {"Press (Enter) to continue:", "\r"}},
       "Select Your Protocol: "},
      {"request", {{SelectionPrompt, "R"}}, "Enter Volume(s) [ /V# = View a Volume, Blank = Quit ]:"},
  };
  std::string listing = "  Files of volume 1\r\n";
  for (int i = 1; i <= 30; ++i) listing += "FILE" + std::to_string(10 + i) + ".ZIP     1234  01-02-93  file\r\n";
  for (LineKind kind : {LineKind::Fd, LineKind::Telnet}) {
    for (const HangUpPrompt& p : prompts) {
      SCOPED_TRACE(std::string(LineKindName(kind)) + " at " + p.name);
      NewCall();
      MakeBoard({"page_length=12"});
      DoorOptions index;
      index.args = {"/NDX", (root / "door" / "korva.ndx").string(), (root / "door" / "volumes.lst").string()};
      index.folder = (root / "door").string();
      ASSERT_EQ(RunDoor(index).exitCode, 0);
      WriteWholeFile((root / "door" / "lists" / "VOL001.LST").string(), listing);
      auto pcbBefore = FolderFiles(root / "pcb");
      auto doorBefore = FolderFiles(root / "door");
      Start(kind);
      for (const auto& [text, keys] : p.steps) {
        ASSERT_TRUE(Caller().WaitFor(text)) << text << "\n" << Caller().Unmatched();
        ASSERT_TRUE(Caller().Send(keys));
      }
      ASSERT_TRUE(Caller().WaitFor(p.prompt)) << Caller().Unmatched();
      ASSERT_TRUE(WaitsForAKey(run.pid, Caller()));
      Caller().Close();
      long long hungUp = MonotonicMs();
      ExpectCleanExit(15000);
      EXPECT_LT(MonotonicMs() - hungUp, 2000);

      ExpectPcbSysCleared();
      std::string log = CallerLog();
      EXPECT_EQ(log.size() % 64, 0u) << log;
      EXPECT_NE(log.find("JOHN DOE Off Abnormally"), std::string::npos) << log;
      auto pcbAfter = FolderFiles(root / "pcb");
      EXPECT_EQ(pcbAfter["USERS"].size(), pcbBefore["USERS"].size());
      EXPECT_EQ(pcbAfter["USERS"].substr(0, 400), pcbBefore["USERS"].substr(0, 400));
      EXPECT_EQ(pcbAfter["USERS"].substr(800), pcbBefore["USERS"].substr(800));
      for (const char* written : {"PCBOARD.SYS", "CALLER", "USERS"}) pcbBefore.erase(written), pcbAfter.erase(written);
      EXPECT_TRUE(pcbAfter == pcbBefore) << "a board file changed";
      auto doorAfter = FolderFiles(root / "door");
      doorAfter.erase("door.stderr");
      // The sysop's korva.log is written by the call.
      doorAfter.erase("korva.log");
      EXPECT_TRUE(doorAfter == doorBefore) << "a door file changed or was left";
    }
  }
}

}  // namespace
