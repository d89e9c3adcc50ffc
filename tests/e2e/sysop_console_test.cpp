// The sysop's console with the real door under tmux as the sysop's terminal
// and a scripted caller on a socket: chat, shell, and the screen after a
// resize. The door's line is a Unix stream socket it inherits as fd:5 (tmux
// closes what the test would hand down, so a small launcher connects it).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/listeners.h"
#include "common/tmux_pane.h"
#include "e2e/local_door.h"
#include "e2e/remote_call.h"
#include "e2e/scripted_caller.h"
#include "platform/cp437.h"

namespace {

constexpr char SelectionPrompt[] = "Selection: ";

// Connects to the socket named first, puts it at descriptor 5 and becomes the
// program named next.
constexpr char Launcher[] =
    "import os, socket, sys\n"
    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "s.connect(sys.argv[1])\n"
    "os.dup2(s.fileno(), 5)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n";

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string TrimmedRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// A dump row as the sysop terminal shows it: code page 437 as UTF-8.
std::string AsShown(const std::string& row) {
  std::string out;
  for (unsigned char c : row) AppendUtf8(out, Cp437ToUnicode(c));
  return TrimmedRight(out);
}

class SysopConsole : public BoardTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TmuxPane::Available()) << "tmux is not installed (scripts/install-deps.sh installs it)";
  }

  void TearDown() override {
    if (listener >= 0) close(listener);
    if (HasFailure()) {
      std::cerr << "pane:\n" << pane.Capture() << "\n";
      if (caller) std::cerr << "caller screen:\n" << caller->Screen().ScreenText() << "\n";
      std::cerr << "door stderr:\n" << ReadWholeFile(Door("door.stderr")) << "\n";
    }
  }

  // Starts the door in an 80x25 pane and takes the caller's end of its line.
  void StartDoor(const std::string& clock, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> all = {"connect=19200", "logon=09:30", "timelimit=60"};
    all.insert(all.end(), settings.begin(), settings.end());
    MakeBoard(all);
    std::string socketPath = root.path + "/caller.sock";
    listener = ListenOnUnixSocket(socketPath);
    ASSERT_GE(listener, 0);

    std::string command = "cd " + ShellQuoted(Door("")) + " && exec env KORVA_COM1=fd:5 KORVA_CHARSET=cp437" +
                          " COMSPEC=/bin/sh KORVA_CLOCK=" + ShellQuoted(clock) +
                          " KORVA_SCREEN_DUMP=" + ShellQuoted(DumpPath()) + " python3 -c " + ShellQuoted(Launcher) +
                          " " + ShellQuoted(socketPath) + " " + ShellQuoted(KorvaBinary()) + " korva.cfg " +
                          ShellQuoted(Pcb("")) + " - 2>door.stderr";
    ASSERT_TRUE(pane.Start(command, 80, 25));
    int line = AcceptWithin(listener, 30000);
    ASSERT_GE(line, 0) << "the door did not connect";
    caller = std::make_unique<ScriptedCaller>(line, line);
    ASSERT_TRUE(caller->WaitFor(SelectionPrompt, 30000)) << caller->Received();
    ASSERT_TRUE(pane.WaitForText("Selection:")) << pane.Capture();
  }

  std::string DumpPath() const { return root.path + "/screen.dump"; }

  // Asks the running door for a screen dump (SIGUSR1, again each second: a
  // signal may meet the door at a moment it does not look) and reads it.
  ScreenDump DumpNow() {
    unlink(DumpPath().c_str());
    int pid = pane.Pid();
    for (int i = 0; i < 1000 && ReadWholeFile(DumpPath()).size() != 25 * 81 + 25 * 161; ++i) {
      if (pid > 0 && i % 50 == 0) kill(pid, SIGUSR1);
      poll(nullptr, 0, 20);
    }
    return ReadScreenDump(DumpPath());
  }

  // Quits at the menu and expects the door to end.
  void QuitAtTheMenu() {
    ASSERT_TRUE(caller->Send("Q"));
    ASSERT_TRUE(caller->WaitForHangUp(30000));
    ASSERT_TRUE(pane.WaitForExit(30000));
  }

  TmuxPane pane;
  int listener = -1;
  std::unique_ptr<ScriptedCaller> caller;
};

TEST_F(SysopConsole, ChatBothWaysThenBackToTheMenu) {
  StartDoor("2026-03-14 10:00:00");
  pane.SendKeys("F10");
  ASSERT_TRUE(caller->WaitFor("Sysop CHAT active at 10:00"));
  ASSERT_TRUE(pane.WaitForText("Press (ESC) to exit chat mode."));

  ASSERT_TRUE(caller->Send("Hello"));
  ASSERT_TRUE(pane.WaitForText("Hello"));
  ASSERT_TRUE(caller->Send("\x1b!"));  // the caller's ESC is only a key
  ASSERT_TRUE(pane.WaitForText("Hello!"));
  pane.SendText(" " + std::string(66, 's') + " wrapped");
  ASSERT_TRUE(caller->WaitFor("wrapped"));
  ASSERT_TRUE(pane.WaitForText("wrapped"));

  const CallerTerminal& screen = caller->Screen();
  int row = screen.FindRow("Hello!");
  ASSERT_GT(row, 0) << screen.ScreenText();
  EXPECT_EQ(screen.Attr(1, row), 0x0F);  // the caller's keys in white
  EXPECT_EQ(screen.Attr(8, row), 0x0A);  // the sysop's in green
  // The word after the blank beyond column 68 starts the next line.
  EXPECT_EQ(screen.RowText(row), "Hello! " + std::string(66, 's'));
  EXPECT_EQ(screen.RowText(row + 1), "wrapped");
  std::string pane80 = pane.Capture();
  EXPECT_NE(pane80.find("Hello! " + std::string(66, 's') + "\nwrapped"), std::string::npos) << pane80;

  pane.SendKeys("Escape");
  ASSERT_TRUE(caller->WaitFor("Sysop CHAT ended at 10:0"));
  ASSERT_TRUE(caller->WaitFor(SelectionPrompt));
  QuitAtTheMenu();
  std::string log = ReadWholeFile(Pcb("CALLER"));
  EXPECT_NE(log.find("      Sysop CHAT active at 10:00"), std::string::npos) << log;
  EXPECT_NE(log.find("      Sysop CHAT ended at 10:0"), std::string::npos) << log;
}

// A caller who hangs up during a chat ends the call within two seconds, as at
// any prompt: PCBOARD.SYS cleared for the board, whole caller-log records.
TEST_F(SysopConsole, HangUpDuringChatEndsTheCall) {
  StartDoor("2026-03-14 10:00:00");
  std::string handedSys = ReadWholeFile(Pcb("PCBOARD.SYS"));
  pane.SendKeys("F10");
  ASSERT_TRUE(caller->WaitFor("Sysop CHAT active at 10:00"));
  ASSERT_TRUE(pane.WaitForText("Press (ESC) to exit chat mode."));
  caller->Close();
  long long hungUp = MonotonicMs();
  ASSERT_TRUE(pane.WaitForExit(15000));
  EXPECT_LT(MonotonicMs() - hungUp, 2000);
  std::string sys = ReadWholeFile(Pcb("PCBOARD.SYS"));
  ASSERT_EQ(sys.size(), 128u);
  EXPECT_EQ(sys.substr(0, 9), handedSys.substr(0, 9));
  EXPECT_EQ(sys.substr(9), std::string(119, ' '));
  std::string log = ReadWholeFile(Pcb("CALLER"));
  EXPECT_EQ(log.size() % 64, 0u) << log;
  EXPECT_NE(log.find("Sysop CHAT active at 10:00"), std::string::npos) << log;
  EXPECT_NE(log.find("JOHN DOE Off Abnormally"), std::string::npos) << log;
}

// With the clock at ten times its speed the caller has a minute left and a
// one-minute keyboard time-out; the chat outlasts both.
TEST_F(SysopConsole, LongChatOutlastsTheTimeLimitAndTheKeyboardTimeOut) {
  StartDoor("2026-03-14 10:29:00x10", {"kbd_timeout=1"});
  pane.SendKeys("F10");
  ASSERT_TRUE(caller->WaitFor("Sysop CHAT active at 10:29"));
  // The status line's clock passes the end of the caller's time.
  ASSERT_TRUE(pane.WaitForText("10:32", 60000)) << pane.Capture();
  pane.SendText("still here");
  ASSERT_TRUE(caller->WaitFor("still here"));
  EXPECT_EQ(caller->Received().find("Time Limit Exceeded!"), std::string::npos);
  EXPECT_EQ(caller->Received().find("Keyboard Time Expired!"), std::string::npos);
  pane.SendKeys("Escape");
  ASSERT_TRUE(caller->WaitFor("Sysop CHAT ended at 10:3"));
  // Once the chat is over the time limit holds again.
  ASSERT_TRUE(caller->WaitFor("Time Limit Exceeded!"));
  ASSERT_TRUE(caller->WaitForHangUp(30000));
}

TEST_F(SysopConsole, ShellRunsOnTheSysopsPaneOnly) {
  StartDoor("2026-03-14 10:00:00");
  pane.SendKeys("F5");
  ASSERT_TRUE(caller->WaitFor("Sysop exited to DOS at 10:00"));
  ASSERT_TRUE(pane.WaitForText("Type EXIT to return to KORVA 1.00"));
  pane.SendText("echo SHELL$((6*7)); cd /; pwd > " + root.path + "/shell.pwd\r");
  ASSERT_TRUE(pane.WaitForText("SHELL42"));
  pane.SendText("exit\r");
  ASSERT_TRUE(caller->WaitFor("Sysop back from DOS at 10:0"));
  ASSERT_TRUE(caller->WaitFor(SelectionPrompt));
  ASSERT_TRUE(pane.WaitForText("Selection:"));
  EXPECT_EQ(caller->Received().find("SHELL42"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(root.path + "/shell.pwd"), "/\n");

  // The door's screen is back whole: the pane shows the in-memory screen.
  ScreenDump dump = DumpNow();
  ASSERT_TRUE(dump.valid);
  std::string shown = pane.Capture();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(TrimmedRight(PaneLine(shown, row - 1)), AsShown(dump.Row(row))) << row;

  QuitAtTheMenu();
  // The door was in its own folder again: it removed its working copies there.
  EXPECT_FALSE(PathExists(Door("sales.sys")));
  EXPECT_FALSE(PathExists(Door("sales.dat")));
}

TEST_F(SysopConsole, ResizeShowsWhatFitsAndRedrawsWhole) {
  StartDoor("2026-03-14 10:00:00");
  ASSERT_TRUE(caller->Send("F"));
  ASSERT_TRUE(caller->WaitFor("Volumes on line"));
  ASSERT_TRUE(pane.WaitForText("Volumes on line"));

  // The notice fits a terminal of 40 columns whole.
  pane.Resize(40, 20);
  ASSERT_TRUE(pane.WaitForText("40x20 shows part of 80x25; enlarge it")) << pane.Capture();
  std::string small = pane.Capture();
  EXPECT_EQ(TrimmedRight(PaneLine(small, 19)), "40x20 shows part of 80x25; enlarge it");
  ScreenDump dump = DumpNow();
  ASSERT_TRUE(dump.valid);
  for (int row = 1; row <= 19; ++row)
    EXPECT_EQ(TrimmedRight(PaneLine(small, row - 1)), AsShown(dump.Row(row).substr(0, 40))) << row;

  pane.Resize(80, 25);
  ASSERT_TRUE(pane.WaitForTextGone("shows part of 80x25")) << pane.Capture();
  dump = DumpNow();
  std::string whole = pane.Capture();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(TrimmedRight(PaneLine(whole, row - 1)), AsShown(dump.Row(row))) << row;
}

// F9 off blanks the sysop's pane while the caller goes on; F9 on shows what
// the caller sees now, not what was there before.
TEST_F(SysopConsole, DisplayOffAndOnShowsTheCallersScreenNow) {
  StartDoor("2026-03-14 10:00:00");
  pane.SendKeys("F9");
  ASSERT_TRUE(pane.WaitForTextGone("Selection:")) << pane.Capture();
  ASSERT_TRUE(caller->Send("F"));
  ASSERT_TRUE(caller->WaitFor("Volumes on line"));
  ASSERT_TRUE(caller->WaitFor(SelectionPrompt));
  caller->ReadFor(500);
  EXPECT_EQ(pane.Capture().find("Volumes on line"), std::string::npos) << pane.Capture();

  pane.SendKeys("F9");
  ASSERT_TRUE(pane.WaitForText("Volumes on line")) << pane.Capture();
  ScreenDump dump = DumpNow();
  ASSERT_TRUE(dump.valid);
  EXPECT_GT(dump.FindRow("Volumes on line"), 0) << dump.All();
  std::string shown = pane.Capture();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(TrimmedRight(PaneLine(shown, row - 1)), AsShown(dump.Row(row))) << row;
  ASSERT_TRUE(caller->Send("\r"));
  ASSERT_TRUE(caller->WaitFor(SelectionPrompt));
  QuitAtTheMenu();
}

// Alt-M shows the board's nodes to the caller, whose screen keeps the table
// until the caller presses Enter; then the menu comes back.
TEST_F(SysopConsole, NodeTableStaysUntilTheCallerPressesEnter) {
  StartDoor("2026-03-14 10:00:00");
  pane.SendKeys("M-m");
  ASSERT_TRUE(caller->WaitFor("Press (Enter) to continue:")) << caller->Unmatched();
  caller->ReadFor(1500);
  const CallerTerminal& screen = caller->Screen();
  int row = screen.FindRow("Available for Chat");
  ASSERT_GT(row, 0) << screen.ScreenText();
  EXPECT_NE(screen.RowText(row).find("ANNA VIRTA (TURKU)"), std::string::npos) << screen.RowText(row);
  EXPECT_GT(screen.FindRow("No Caller this Node"), 0);
  EXPECT_GT(screen.FindRow("PEKKA KOSKI"), 0);
  EXPECT_EQ(screen.FindRow("Volumes on line"), 0);
  EXPECT_GT(screen.FindRow("Press (Enter) to continue:"), row);

  ASSERT_TRUE(caller->Send("\r"));
  ASSERT_TRUE(caller->WaitFor(SelectionPrompt));
  caller->ReadFor(300);
  EXPECT_EQ(screen.FindRow("ANNA VIRTA"), 0) << screen.ScreenText();
  QuitAtTheMenu();
}

// A caller on the door's standard input and output leaves the door no sysop
// terminal: F5 from the local keys file starts nothing.
TEST_F(BoardTest, ShellNeedsASysopTerminal) {
  MakeBoard({"connect=19200", "logon=09:30", "timelimit=60"});
  std::string marker = root.path + "/shell.ran";
  WriteWholeFile(root.path + "/shell.sh", "#!/bin/sh\ntouch " + marker + "\n");
  chmod((root.path + "/shell.sh").c_str(), 0755);
  // F5, then Q at the menu: the door ends only once it has taken F5.
  WriteWholeFile(root.path + "/keys", std::string("\0\x3FQ", 3));
  RemoteLine line = OpenCallerLine(LineKind::StdioPipes);
  ASSERT_TRUE(line.caller);
  DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", Pcb(""), "-"}, Door(""),
                          {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-14 10:00:00",
                           "KORVA_LOCAL_KEYS=" + root.path + "/keys", "COMSPEC=" + root.path + "/shell.sh",
                           "KORVA_SCREEN_DUMP=" + root.path + "/screen.dump"},
                          line);
  WaitDoor(run, 30000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(PathExists(marker));
  EXPECT_EQ(line.caller->Received().find("Sysop exited to DOS"), std::string::npos);
  EXPECT_NE(line.caller->Received().find("Returning to"), std::string::npos);
}

}  // namespace
