// Downloads under the conditions of a real board, with Debian's rz on the
// caller's side: tape programs that misbehave (restore a link or a FIFO, write
// slowly, never end), two nodes sharing a restore folder, a transfer the
// caller cancels, a board's pseudo-terminal as the door's controlling
// terminal, a door killed outright, a board with DOS-style settings and one in
// a deep folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/listeners.h"
#include "common/tmux_pane.h"
#include "e2e/download_call.h"

namespace {

const char* const Notice = "Please Notify SysOp that the file TOOLS1.ZIP does not exist.";

// The processes working in folder but the door (its programs and theirs).
std::vector<std::string> ProgramsIn(const std::string& folder, pid_t doorPid) {
  std::vector<std::string> found;
  for (const std::string& process : ProcessesIn(folder))
    if (process.substr(0, process.find(' ')) != std::to_string(doorPid)) found.push_back(process);
  return found;
}

// Waits until no process but the door works in folder; what is left then.
std::vector<std::string> ProgramsLeftAfter(const std::string& folder, pid_t doorPid,
                                           int timeoutMs) {
  long long deadline = MonotonicMs() + timeoutMs;
  std::vector<std::string> left = ProgramsIn(folder, doorPid);
  while (!left.empty() && MonotonicMs() < deadline) {
    usleep(50000);
    left = ProgramsIn(folder, doorPid);
  }
  return left;
}

// A process of that name working in folder, waited for up to timeoutMs (0: none).
pid_t WaitForProgram(const std::string& folder, const std::string& name, int timeoutMs) {
  long long deadline = MonotonicMs() + timeoutMs;
  do {
    for (const std::string& process : ProcessesIn(folder)) {
      size_t blank = process.find(' ');
      if (process.substr(blank + 1) == name + "\n") return std::stoi(process.substr(0, blank));
    }
    usleep(20000);
  } while (MonotonicMs() < deadline);
  return 0;
}

// The descriptors a process holds: number -> what it leads to.
std::vector<std::string> Descriptors(pid_t pid) {
  std::vector<std::string> held;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  while (struct dirent* entry = fds ? readdir(fds) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    held.push_back(std::string(entry->d_name) + " " + std::string(target, n > 0 ? n : 0));
  }
  if (fds) closedir(fds);
  std::sort(held.begin(), held.end());
  return held;
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

class BoardDownload : public DownloadCall {
 protected:
  // A shell script in the board's folder, ready to run; its path.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = root.path + "/" + name;
    WriteWholeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  // A tape program that restores TOOLS1.ZIP as restoreTools does (a shell
  // command; $3 is the folder to restore into) and any other file as the
  // sample tape program does.
  std::string TapeWith(const std::string& restoreTools) {
    return Script("tape.sh", "case \"$2\" in\n  */TOOLS1.ZIP) " + restoreTools +
                                 " ;;\n  *) exec korva_tape /TAPES=" +
                                 Quoted(root.path + "/tapes") + " \"$@\" ;;\nesac\n");
  }
  // At the main menu: asks for the names, answers "Press (Enter)" and picks
  // the protocol.
  void Download(const std::string& names, char protocol) {
    AtMainMenu();
    ASSERT_TRUE(Caller().Send("D"));
    Answer("Filename(s) to Download:", names + "\r");
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", std::string(1, protocol));
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  }
  // A whole call on the line of the board as made: the caller downloads
  // TOOLS1.ZIP and README.TXT of volume 1 with rz (reading the notice first
  // when TOOLS1.ZIP is not restored) and quits.
  void CallForToolsAndReadme(bool notice) {
    Index(door + "/korva.ndx", door + "/volumes.lst");
    OpenLine();
    StartOnLine();
    Answer("Selection: ", "D");
    Answer("Filename(s) to Download:", "TOOLS1.ZIP README.TXT/1\r");
    if (notice) Answer(Notice, "");
    Answer("Retrieving README.TXT", "");
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", "1");
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
    EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
    AtMainMenu();
    QuitFromMenu();
  }
  std::string CallerLog() { return ReadWholeFile(root.path + "/pcb/CALLER"); }
};

// A tape program that leaves a link (to the board's USERS) or a FIFO under
// the name, or a link whose name differs only in case, restores nothing: the
// caller reads the notice and receives only the other file; USERS is never
// touched. Links planted beforehand in the shared restore folder are never
// seen: the call restores into a folder of its own.
struct Planted {
  const char* what;
  const char*
      restoreTools;  // a shell command, USERS for the board's file; empty: the sample tape program
};

class RestoredEntry : public BoardDownload, public ::testing::WithParamInterface<Planted> {};

TEST_P(RestoredEntry, OnlyARegularFileCountsAsRestored) {
  std::string users = root.path + "/pcb/USERS";
  std::string restoreTools = GetParam().restoreTools;
  bool refused = !restoreTools.empty();
  if (refused) {
    restoreTools.replace(restoreTools.find("USERS"), 5, Quoted(users));
    MakeBoard({"tape=" + TapeWith(restoreTools)});
  } else {
    MakeBoard();
    for (const char* name : {"TOOLS1.ZIP", "tools1.zip"})
      ASSERT_EQ(symlink(users.c_str(), (root.path + "/restore/" + name).c_str()), 0);
  }
  std::string usersBefore = ReadWholeFile(users);
  ASSERT_NO_FATAL_FAILURE(CallForToolsAndReadme(refused));

  EXPECT_TRUE(ReadWholeFile(received + "/README.TXT") == ReadWholeFile(Tape("README.TXT")));
  EXPECT_EQ(ReadWholeFile(users), usersBefore);
  std::vector<std::string> left = InRestoreFolder();
  std::sort(left.begin(), left.end());
  if (refused) {
    EXPECT_FALSE(PathExists(received + "/TOOLS1.ZIP"));
    EXPECT_FALSE(PathExists(received + "/tools1.zip"));
    EXPECT_NE(CallerLog().find("Restore of TOOLS1.ZIP failed: not a file, removed."),
              std::string::npos);
    EXPECT_EQ(left, std::vector<std::string>{});
  } else {
    EXPECT_TRUE(ReadWholeFile(received + "/TOOLS1.ZIP") == ReadWholeFile(Tape("TOOLS1.ZIP")));
    EXPECT_EQ(left, (std::vector<std::string>{"TOOLS1.ZIP", "tools1.zip"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Tapes, RestoredEntry,
                         ::testing::Values(Planted{"link", "ln -s USERS \"$3\"TOOLS1.ZIP"},
                                           Planted{"fifo", "mkfifo \"$3\"TOOLS1.ZIP; : USERS"},
                                           Planted{"lower_case_link",
                                                   "ln -s USERS \"$3\"tools1.zip"},
                                           Planted{"planted_beforehand", ""}),
                         [](const auto& param) { return std::string(param.param.what); });

// A tape program that fails after writing part of the file (it exits with a
// status, or a signal ends it) has restored nothing: the part is removed and
// never offered, the caller reads the notice and receives the other file, the
// caller log says how the program ended.
TEST_F(BoardDownload, AFailingTapeProgramRestoresNothing) {
  struct Case {
    const char* what;
    const char* restoreTools;
    const char* logged;
  } cases[] = {
      {"exits 1", "head -c 5000 /dev/zero > \"$3\"TOOLS1.ZIP; exit 1",
       "Restore of TOOLS1.ZIP failed: the tape program ended with status 1."},
      {"killed", "head -c 5000 /dev/zero > \"$3\"TOOLS1.ZIP; kill -KILL $$",
       "Restore of TOOLS1.ZIP failed: the tape program ended with status 137."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root.path + "/received");
    MakeBoard({"tape=" + TapeWith(c.restoreTools)});
    ASSERT_NO_FATAL_FAILURE(CallForToolsAndReadme(true));
    EXPECT_TRUE(ReadWholeFile(received + "/README.TXT") == ReadWholeFile(Tape("README.TXT")));
    EXPECT_FALSE(PathExists(received + "/TOOLS1.ZIP"));
    // Caller-log records are cut at blanks: compared without them.
    auto squeezed = [](std::string text) {
      text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return std::isspace(ch); }),
                 text.end());
      return text;
    };
    EXPECT_NE(squeezed(CallerLog()).find(squeezed(c.logged)), std::string::npos) << CallerLog();
    EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
  }
}

// Two nodes share a restore folder and restore TOOLS1.ZIP at the same moment
// with tape programs that write node-specific bytes slowly: each caller
// receives exactly its own node's bytes, whole.
TEST_F(BoardDownload, TwoNodesRestoringOneNameEachGetTheirOwn) {
  std::string slow = Script("slow.sh",
                            "mark=$1; shift\nname=${2##*/}\ni=0\n"
                            "while [ $i -lt 40 ]; do\n"
                            "  printf '%s %04d of %s\\n' \"$mark\" $i \"$name\" >> \"$3$name\"\n"
                            "  i=$((i + 1)); sleep 0.05\ndone\necho \"$name restored\"\n");
  auto bytes = [](const std::string& mark) {
    std::string text;
    char written[64];
    for (int i = 0; i < 40; i++) {
      snprintf(written, sizeof written, "%s %04d of TOOLS1.ZIP\n", mark.c_str(), i);
      text += written;
    }
    return text;
  };
  // Node 1 is this fixture's board; node 2 a board of its own on the same restore folder.
  MakeBoard({"tape=sh " + slow + " node-one", "multinode=1", "node=1"});
  Index(door + "/korva.ndx", door + "/volumes.lst");
  TempFolder other;
  ASSERT_TRUE(BuildBoard(other.path,
                         {"connect=19200", "logon=09:30", "timelimit=60", "multinode=1", "node=2",
                          "tape=sh " + slow + " node-two", "restore=" + root.path + "/restore"}));
  std::string otherDoor = other.path + "/door";
  DoorOptions index;
  index.args = {"/NDX", otherDoor + "/korva.ndx", otherDoor + "/volumes.lst"};
  index.folder = otherDoor;
  ASSERT_EQ(RunDoor(index).exitCode, 0);
  std::string otherReceived = other.path + "/received";
  ASSERT_EQ(mkdir(otherReceived.c_str(), 0755), 0);

  OpenLine();
  StartOnLine();
  RemoteLine otherLine = OpenCallerLine(LineKind::Fd);
  ASSERT_TRUE(otherLine.caller);
  DoorRun otherRun = StartDoor(
      KorvaBinary(), {"korva.cfg", other.path + "/pcb", "-"}, otherDoor,
      {"KORVA_COM1=" + otherLine.comSetting, "KORVA_CLOCK=2026-03-14 10:00:00"}, otherLine);
  ASSERT_GT(otherRun.pid, 0);

  // Both callers download at once.
  auto download = [](ScriptedCaller& caller, const std::string& folder) {
    for (const auto& [text, keys] : std::vector<std::pair<std::string, std::string>>{
             {"Selection: ", "D"},
             {"Filename(s) to Download:", "TOOLS1.ZIP\r"},
             {"Press (Enter) to continue:", "\r"},
             {"Select Your Protocol: ", "1"}}) {
      if (!caller.WaitFor(text, 30000) || !caller.Send(keys)) return -3;
    }
    if (!caller.WaitFor("Processing your request.  Please wait ...", 30000)) return -3;
    return caller.RunReceiver({"rz"}, folder);
  };
  int otherResult = -1;
  std::thread second([&] { otherResult = download(*otherLine.caller, otherReceived); });
  int result = download(Caller(), received);
  second.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(otherResult, 0);
  EXPECT_EQ(ReadWholeFile(received + "/TOOLS1.ZIP"), bytes("node-one"));
  EXPECT_EQ(ReadWholeFile(otherReceived + "/TOOLS1.ZIP"), bytes("node-two"));

  for (auto [caller, doorRun] :
       {std::pair{&Caller(), &run}, std::pair{otherLine.caller.get(), &otherRun}}) {
    ASSERT_TRUE(caller->WaitFor("Selection: ", 20000));
    ASSERT_TRUE(caller->Send("Q"));
    WaitDoor(*doorRun, 20000, caller);
    EXPECT_EQ(doorRun->exitCode, 0);
  }
  EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
}

// A tape program that never ends: the caller sees the time it takes; a
// hang-up, SIGTERM to the door, the end of the caller's time or the longest
// restore the sysop allows stops it, and nothing of it is left.
enum class Stop { HangUp, Terminate, TimeRunsOut, Limit, LimitWithoutAnsi };

std::string StopName(Stop stop) {
  const char* names[] = {"HangUp", "Terminate", "TimeRunsOut", "Limit", "LimitWithoutAnsi"};
  return names[static_cast<int>(stop)];
}

class StuckTape : public BoardDownload, public ::testing::WithParamInterface<Stop> {};

TEST_P(StuckTape, IsStoppedAndLeavesNothing) {
  Stop stop = GetParam();
  // Past the limit the tape program is the stubborn kind: it takes SIGKILL.
  bool stubborn = stop == Stop::Limit || stop == Stop::LimitWithoutAnsi;
  std::string tape =
      Script("stuck.sh", std::string(stubborn ? "trap '' TERM\n" : "") + "sleep 1000\n");
  std::vector<std::string> settings = {"tape=" + tape};
  std::vector<std::string> env;
  std::string clock = "2026-03-14 10:00:00";
  if (stop == Stop::Limit) env.push_back("KORVA_RESTORE_LIMIT=3");
  if (stop == Stop::LimitWithoutAnsi) {
    // Ten times as fast: the 35 seconds of the limit pass in 3.5.
    settings.push_back("graphics=N");
    env.push_back("KORVA_RESTORE_LIMIT=35");
    clock += "x10";
  }
  // One minute left, which ends a few seconds into the restore.
  if (stop == Stop::TimeRunsOut) clock = "2026-03-14 10:29:56";
  MakeBoard(settings);
  Index(door + "/korva.ndx", door + "/volumes.lst");
  OpenLine();
  StartOnLine(env, clock);

  Answer("Selection: ", "D");
  Answer("Filename(s) to Download:", "TOOLS1.ZIP\r");
  Answer("Retrieving TOOLS1.ZIP, please wait.......", "");
  // Seen running before its limit can pass, however slow the machine is.
  ASSERT_NE(WaitForProgram(door, "sleep", 10000), 0);
  if (stop == Stop::LimitWithoutAnsi) {
    // A dot every ten seconds.
    ASSERT_TRUE(Caller().WaitFor("...", 20000)) << Caller().Unmatched();
  } else if (stop != Stop::TimeRunsOut) {
    // The time taken, written over in place.
    ASSERT_TRUE(Caller().WaitFor("\r  0:01", 20000)) << Caller().Unmatched();
    ASSERT_TRUE(Caller().WaitFor("\r  0:02", 20000)) << Caller().Unmatched();
  }
  long long stopped = MonotonicMs();
  switch (stop) {
    case Stop::HangUp:
      Caller().Close();
      break;
    case Stop::Terminate:
      kill(run.pid, SIGTERM);
      break;
    case Stop::TimeRunsOut:
      break;
    case Stop::Limit:
    case Stop::LimitWithoutAnsi:
      // The caller reads why nothing came before the menu returns.
      Answer(Notice, "");
      Answer("Press (Enter) to continue:", "");
      EXPECT_NE(Caller().Screen().ScreenText().find(Notice), std::string::npos);
      EXPECT_EQ(ProgramsIn(door, run.pid), std::vector<std::string>{});
      EXPECT_NE(
          CallerLog().find(stop == Stop::Limit ? "Restore of TOOLS1.ZIP stopped after 3 seconds"
                                               : "Restore of TOOLS1.ZIP stopped after 35 seconds"),
          std::string::npos);
      ASSERT_TRUE(Caller().Send("\r"));
      AtMainMenu();
      QuitFromMenu();
      EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
      return;
  }
  // A hang-up or SIGTERM ends the door within ten seconds.
  WaitDoor(run, stop == Stop::TimeRunsOut ? 20000 : 10000,
           Caller().Reading() ? &Caller() : nullptr);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  if (stop != Stop::TimeRunsOut) {
    EXPECT_LT(MonotonicMs() - stopped, 10000);
  }
  EXPECT_EQ(ProgramsIn(door, run.pid), std::vector<std::string>{});
  EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
  // The call ended as it ends at a prompt: the caller log's closing record
  // written, PCBOARD.SYS cleared, the working copies gone.
  EXPECT_NE(CallerLog().find("JOHN DOE Off Abnormally"), std::string::npos) << CallerLog();
  EXPECT_EQ(ReadWholeFile(root.path + "/pcb/PCBOARD.SYS").size(), 128u);
  EXPECT_FALSE(PathExists(door + "/sales.sys"));
  if (stop == Stop::TimeRunsOut) {
    EXPECT_NE(Caller().Received().find("Time Limit Exceeded!"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, StuckTape,
                         ::testing::Values(Stop::HangUp, Stop::Terminate, Stop::TimeRunsOut,
                                           Stop::Limit, Stop::LimitWithoutAnsi),
                         [](const auto& param) { return StopName(param.param); });

// A file whose name holds "ERROR" restores and arrives; a file the tape does
// not hold fails with the tape program's own line, which the sysop finds in
// the caller log. A transfer the caller cancels is told, with the protocol
// menu again and the files still there; the second try receives them.
TEST_F(BoardDownload, ErrorsDocArrivesAndACancelledTransferIsTriedAgain) {
  MakeBoard();
  std::string listing = ReadWholeFile(door + "/lists/VOL001.LST");
  WriteWholeFile(door + "/lists/VOL001.LST",
                 listing + "ERRORS.DOC      4567  05-06-94  Error codes explained\r\n");
  WriteWholeFile(Tape("ERRORS.DOC"), EveryByte(4567));
  std::remove(Tape("README.TXT").c_str());
  Index(door + "/korva.ndx", door + "/volumes.lst");
  OpenLine();
  StartOnLine();

  Answer("Selection: ", "D");
  Answer("Filename(s) to Download:", "ERRORS.DOC README.TXT/1\r");
  Answer("Retrieving README.TXT", "");
  Answer("ERROR: README.TXT", "");
  Answer("Please Notify SysOp that the file README.TXT does not exist.", "");
  Answer("Press (Enter) to continue:", "\r");
  Answer("Select Your Protocol: ", "1");
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  // sz offers the transfer; the caller cancels it.
  ASSERT_TRUE(Caller().WaitFor("B00", 20000));
  ASSERT_TRUE(Caller().SendRaw(std::string(10, '\x18') + std::string(10, '\b')));
  Answer("The transfer was not completed.", "");
  Answer("Select Your Protocol: ", "1");
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  AtMainMenu();
  QuitFromMenu();

  EXPECT_TRUE(ReadWholeFile(received + "/ERRORS.DOC") == EveryByte(4567));
  EXPECT_FALSE(PathExists(received + "/README.TXT"));
  std::string log = CallerLog();
  // The tape program's own line (its words may wrap over the log's records).
  EXPECT_NE(log.find("ERROR: README.TXT"), std::string::npos) << log;
  EXPECT_NE(log.find("ZModem transfer not completed: exit status"), std::string::npos) << log;
  EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
  EXPECT_FALSE(PathExists(door + "/KORVASTR.XXX"));
}

// The tape program and the transfer program hold nothing of the door's but
// their standard streams: the tape program (as a program it runs sees them)
// the null device as input and its output file, the transfer program the
// caller's line (or, on a telnet line, its relay) and the null device.
class OwnStreams : public BoardDownload, public ::testing::WithParamInterface<LineKind> {};

TEST_P(OwnStreams, ProgramsHoldOnlyTheirStandardStreams) {
  std::string fds = root.path + "/tape-fds.txt";
  std::string tape = Script(
      "tape.sh",
      "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
      "{ echo \"$streams\"; ls /proc/self/fd; } > " +
          Quoted(fds) + "\nexec korva_tape /TAPES=" + Quoted(root.path + "/tapes") + " \"$@\"\n");
  Start(GetParam(), {"tape=" + tape});
  Download("TOOLS1.ZIP", '1');
  // ls lists its own descriptors: the tape program's three and the folder it reads.
  EXPECT_EQ(ReadWholeFile(fds), "/dev/null\n" + door + "/KORVASTR.XXX\n/dev/null\n0\n1\n2\n3\n");

  pid_t sz = WaitForProgram(door, "sz", 20000);
  ASSERT_NE(sz, 0);
  // Once sz offers the transfer it is past its own start (locale files).
  ASSERT_TRUE(Caller().WaitFor("B00", 20000));
  // Besides the files it sends from the restore area.
  std::vector<std::string> held;
  for (const std::string& fd : Descriptors(sz))
    if (fd.find(" " + root.path + "/restore/") == std::string::npos) held.push_back(fd);
  ASSERT_EQ(held.size(), 3u) << ::testing::PrintToString(held);
  EXPECT_EQ(held[0].substr(0, 9), "0 socket:");
  EXPECT_EQ(held[1], "1" + held[0].substr(1));
  EXPECT_EQ(held[2], "2 /dev/null");
  // Every other process of the transfer (the interpreter, its keeper) holds the same.
  for (const std::string& process : ProgramsIn(door, run.pid)) {
    pid_t pid = std::stoi(process.substr(0, process.find(' ')));
    if (pid != sz) {
      EXPECT_EQ(Descriptors(pid), held) << process;
    }
  }
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  AtMainMenu();
  QuitFromMenu();
  ExpectReceivedWhole({"TOOLS1.ZIP"});
}

INSTANTIATE_TEST_SUITE_P(Lines, OwnStreams, ::testing::Values(LineKind::Fd, LineKind::Telnet),
                         [](const auto& param) { return LineKindName(param.param); });

// A board that hands the door a pseudo-terminal as standard input and output,
// its controlling terminal, in line-editing mode: the transfer program takes
// the terminal for the transfer (it is never stopped as a background job),
// the file arrives whole, and the door goes on.
TEST_F(BoardDownload, ZmodemOnTheDoorsControllingTerminal) {
  MakeBoard();
  Index(door + "/korva.ndx", door + "/volumes.lst");
  OpenLine(LineKind::StdioPty);
  line.controllingTerminal = true;
  StartOnLine();
  WriteWholeFile(Tape("GAMES1.ARC"), EveryByte(200 * 1024 + 3));
  Download("TOOLS1.ZIP GAMES1.ARC", '1');
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  // And once more: the door has its terminal back.
  Download("README.TXT/1", '1');
  ExpectReceivedWhole({"TOOLS1.ZIP", "GAMES1.ARC"});
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  AtMainMenu();
  QuitFromMenu();
  ExpectReceivedWhole({"README.TXT"});
}

// A door killed outright in the middle of a restore (a tape program that
// ignores SIGHUP and SIGTERM) or of a transfer leaves no program it started
// within five seconds; the restore area it left is cleared at the node's next
// call.
class KilledDoor : public BoardDownload, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledDoor, LeavesNoProgramBehind) {
  bool duringRestore = GetParam();
  std::string tape = Script("stuck.sh", "trap '' HUP TERM\nsleep 1000\n");
  Start(LineKind::Fd,
        duringRestore ? std::vector<std::string>{"tape=" + tape} : std::vector<std::string>{});
  Answer("Selection: ", "D");
  Answer("Filename(s) to Download:", "TOOLS1.ZIP\r");
  if (!duringRestore) {
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", "1");
  }
  ASSERT_NE(WaitForProgram(door, duringRestore ? "sleep" : "sz", 20000), 0);
  ASSERT_FALSE(InRestoreFolder().empty());
  kill(run.pid, SIGKILL);
  WaitDoor(run, 5000);
  long long killed = MonotonicMs();
  EXPECT_EQ(ProgramsLeftAfter(door, -1, 5000), std::vector<std::string>{});
  EXPECT_LT(MonotonicMs() - killed, 5000);

  OpenLine();
  StartOnLine();
  AtMainMenu();
  EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
  QuitFromMenu();
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledDoor, ::testing::Values(true, false),
                         [](const auto& param) {
                           return std::string(param.param ? "DuringRestore" : "DuringTransfer");
                         });

// A board whose settings are all DOS-style, its drive mapped with
// KORVA_DRIVE_X, and a POSIX shell as the interpreter: the tape program named
// by a DOS-style path runs, the volume directory and the restore folder
// reach it as host paths, DSZ's names too, and the files arrive with ZMODEM
// and XModem.
TEST_F(BoardDownload, DosStyleBoard) {
  ASSERT_EQ(mkdir((root.path + "/tools").c_str(), 0755), 0);
  std::string tape = KorvaBinary().substr(0, KorvaBinary().rfind('/')) + "/korva_tape";
  ASSERT_EQ(symlink(tape.c_str(), (root.path + "/tools/korva_tape").c_str()), 0);
  std::vector<std::string> env = {"KORVA_DRIVE_X=" + root.path};
  MakeBoard({"dos=X", "tape=X:\\TOOLS\\KORVA_TAPE /TAPES=X:\\TAPES"});
  ASSERT_NE(ReadWholeFile(door + "/korva.cfg").find("X:\\RESTORE\r\n"), std::string::npos);
  Index("X:\\DOOR\\KORVA.NDX", "X:\\DOOR\\VOLUMES.LST", env);
  OpenLine();
  env.push_back("KORVA_COM1=" + line.comSetting);
  env.push_back("KORVA_CLOCK=2026-03-14 10:00:00");
  run = StartDoor(KorvaBinary(), {"korva.cfg", "X:\\PCB", "-"}, door, env, line);
  ASSERT_GT(run.pid, 0);

  Download("TOOLS1.ZIP GAMES1.ARC", '1');
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  Download("README.TXT/1", '6');
  ExpectReceivedWhole({"TOOLS1.ZIP", "GAMES1.ARC"});
  EXPECT_EQ(Caller().RunReceiver({"rx", "README.TXT"}, received), 0);
  AtMainMenu();
  QuitFromMenu();
  ExpectReceivedWhole({"README.TXT"});
  EXPECT_EQ(InRestoreFolder(), std::vector<std::string>{});
  EXPECT_EQ(CallerLog().find("not completed"), std::string::npos);
}

// What tools/msgread.py lists for a message base.
std::string ListBase(const std::string& base) {
  std::string command = "python3 '" + KorvaSourceDir() + "/tools/msgread.py' '" + base + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A board in a folder 150 characters deep: every name is used whole, so the
// index is built, a request is posted, a search finds its entry and a
// download arrives.
TEST_F(BoardDownload, BoardInADeepFolder) {
  std::string deep = root.path;
  while (deep.size() < 150) deep += "/" + std::string(45, 'd');
  ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
  ASSERT_TRUE(BuildBoard(deep, {"connect=19200", "logon=09:30", "timelimit=60"}));
  door = deep + "/door";
  received = root.path + "/received";
  ASSERT_EQ(mkdir(received.c_str(), 0755), 0);
  Index(door + "/korva.ndx", door + "/volumes.lst");
  OpenLine();
  run = StartDoor(KorvaBinary(), {"korva.cfg", deep + "/pcb", "-"}, door,
                  {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-14 10:00:00"}, line);
  ASSERT_GT(run.pid, 0);

  Answer("Selection: ", "R");
  Answer("Blank = Quit ]:", "1\r");
  Answer("Blank = Quit ]:", "\r");
  Answer("Selection: ", "T");
  Answer("Enter Search Text", "TOOLS\r");
  Answer("TOOLS1.ZIP", "");
  Answer("Filename(s) to flag:", "\r");
  Download("TOOLS1.ZIP", '1');
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  AtMainMenu();
  QuitFromMenu();

  EXPECT_TRUE(ReadWholeFile(received + "/TOOLS1.ZIP") ==
              ReadWholeFile(deep + "/tapes/001/tapes/vol1/TOOLS1.ZIP"));
  std::string base = ListBase(deep + "/pcb/MSGS/CONF1");
  EXPECT_NE(base.find("subject: Volume Request"), std::string::npos) << base;
  EXPECT_NE(base.find("|          - 1\n"), std::string::npos) << base;
  EXPECT_EQ(Caller().Received().find("Fatal Error"), std::string::npos);
}

// Connects to the socket named first, puts it at descriptor 5 and becomes the
// program named next (tmux closes what a test would hand down).
constexpr char Launcher[] =
    "import os, socket, sys\n"
    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "s.connect(sys.argv[1])\n"
    "os.dup2(s.fileno(), 5)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n";

// With the door in a tmux pane (the sysop's terminal) on a telnet line with a
// UTF-8 caller, "Retrieving ..." reaches the caller within half a second of
// the Enter, while the tape program takes three seconds.
TEST_F(BoardDownload, RetrievingArrivesBeforeTheTapeProgramRuns) {
  if (!TmuxPane::Available()) GTEST_SKIP() << "tmux is not installed";
  std::string tape = Script(
      "slow.sh", "sleep 3\nexec korva_tape /TAPES=" + Quoted(root.path + "/tapes") + " \"$@\"\n");
  MakeBoard({"tape=" + tape});
  Index(door + "/korva.ndx", door + "/volumes.lst");
  std::string socketPath = root.path + "/caller.sock";
  int listener = ListenOnUnixSocket(socketPath);
  ASSERT_GE(listener, 0);
  TmuxPane pane;
  ASSERT_TRUE(pane.Start("cd " + Quoted(door) +
                             " && exec env KORVA_COM1=telnet:5 KORVA_CHARSET=utf8 " +
                             "KORVA_CLOCK='2026-03-14 10:00:00' python3 -c " + Quoted(Launcher) +
                             " " + Quoted(socketPath) + " " + Quoted(KorvaBinary()) +
                             " korva.cfg " + Quoted(root.path + "/pcb") + " - 2>door.stderr",
                         80, 25));
  int fd = AcceptWithin(listener, 30000);
  close(listener);
  ASSERT_GE(fd, 0) << "the door did not connect";
  ScriptedCaller caller(fd, fd, true);

  ASSERT_TRUE(caller.WaitFor("Selection: ", 30000)) << caller.Received();
  ASSERT_TRUE(caller.Send("D"));
  ASSERT_TRUE(caller.WaitFor("Filename(s) to Download:", 20000));
  ASSERT_TRUE(caller.Send("TOOLS1.ZIP\r"));
  long long enter = MonotonicMs();
  const std::string retrieving = "Retrieving TOOLS1.ZIP, please wait.......";
  ASSERT_TRUE(caller.WaitFor(retrieving, 20000));
  size_t at = caller.Received().rfind(retrieving) + retrieving.size() - 1;
  EXPECT_LT(caller.ArrivalMs(at) - enter, 500);
  ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue:", 20000));
  EXPECT_GE(MonotonicMs() - enter, 3000);
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.WaitFor("Select Your Protocol: ", 20000));
  ASSERT_TRUE(caller.Send("9"));
  ASSERT_TRUE(caller.WaitFor("Selection: ", 20000));
  ASSERT_TRUE(caller.Send("Q"));
  EXPECT_TRUE(caller.WaitForHangUp(30000));
  EXPECT_TRUE(pane.WaitForExit(30000));
}

}  // namespace
