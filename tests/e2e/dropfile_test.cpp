// Starts from a drop file, with the caller's line handed over as each board
// hands it over: a pseudo-terminal left in line-editing mode (Synchronet,
// ENiGMA½), plain pipes (icy_board), an inherited socket, and a connection
// the door makes to a port the board listens on (ENiGMA½'s socket mode, also
// through a relay that puts a CR before every LF as ENiGMA½ does). After
// every call the call's folder is gone and the drop file is as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "common/drop_files.h"
#include "common/text_lines.h"
#include "e2e/door_call.h"

namespace fs = std::filesystem;

namespace {

std::string Door32(const std::string& commType, const std::string& handle, const std::string& board,
                   const std::string& name = "Ada Lovelace", const std::string& time = "60",
                   const std::string& node = "3") {
  return Crlf(
      Door32Lines({{1, commType}, {2, handle}, {4, board}, {6, name}, {9, time}, {11, node}}));
}

// A DOOR.SYS as most boards write it (52 lines), cut to its older 31-line
// form, or with line 5 left out as one board writes it (51 lines).
std::string DoorSys(int lines, const std::map<int, std::string>& changes = {}) {
  std::vector<std::string> all = DoorSysLines(changes);
  if (lines == 51) all.erase(all.begin() + 4);
  all.resize(lines);
  return Crlf(all);
}

// Bytes a transfer must keep: every value, runs of 0xFF, and line ends.
std::string EveryByte(size_t size) {
  std::string data;
  while (data.size() < size) {
    for (int b = 0; b < 256; b++) data += static_cast<char>(b);
    data += std::string(300, '\xFF') + std::string("\r\n\n\r\0\r", 6);
  }
  return data.substr(0, size);
}

// The text without its ANSI sequences (ESC [ ... letter).
std::string WithoutAnsi(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Every file under folder with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string()] = ReadWholeFile(entry.path().string());
  return files;
}

// Everything left to read on fd, once its writers are gone.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// A listening socket on a free loopback port.
int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

int AcceptWithin(int listener, int timeoutMs) {
  pollfd watch{listener, POLLIN, 0};
  if (poll(&watch, 1, timeoutMs) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Passes bytes between the door and the caller as ENiGMA½'s socket mode does:
// a CR before every LF of the door's output.
class CrBeforeLfRelay {
 public:
  CrBeforeLfRelay(int door, int caller)
      : door_(door), caller_(caller), thread_([this] { Run(); }) {}
  ~CrBeforeLfRelay() {
    stop_ = true;
    thread_.join();
    close(door_);
    close(caller_);
  }

 private:
  static bool WriteAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Run() {
    char buffer[16384];
    while (!stop_) {
      pollfd watch[2] = {{door_, POLLIN, 0}, {caller_, POLLIN, 0}};
      if (poll(watch, 2, 50) <= 0) continue;
      if (watch[0].revents) {
        ssize_t n = read(door_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == '\n') out += '\r';
          out += buffer[i];
        }
        if (!WriteAll(caller_, out)) break;
      }
      if (watch[1].revents) {
        ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n <= 0 || !WriteAll(door_, std::string(buffer, static_cast<size_t>(n)))) break;
      }
    }
    shutdown(door_, SHUT_RDWR);
    shutdown(caller_, SHUT_RDWR);
  }

  int door_, caller_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DropFileCall : public DoorCall {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildBoard(root.path, {}));
    ASSERT_TRUE(fs::create_directories(dropFolder));
  }
  void TearDown() override {
    DoorCall::TearDown();
    if (HasFailure()) std::cerr << "door's standard error:\n" << Stderr();
  }
  // Writes a drop file into the board's node folder; returns its path.
  std::string Drop(const std::string& name, const std::string& bytes) {
    std::string path = dropFolder + "/" + name;
    WriteWholeFile(path, bytes);
    dropBytes[path] = bytes;
    return path;
  }
  void BuildIndex() {
    DoorOptions index;
    index.args = {"/NDX", door + "/korva.ndx", door + "/volumes.lst"};
    index.folder = door;
    ASSERT_EQ(RunDoor(index).exitCode, 0);
  }
  void StartFrom(const std::vector<std::string>& args,
                 const std::string& clock = "2026-03-14 10:00:00") {
    run = StartDoor(KorvaBinary(), args, door, {"KORVA_CLOCK=" + clock}, line);
    ASSERT_GT(run.pid, 0);
  }
  void AtMenu() { ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Unmatched(); }
  std::string Stderr() { return ReadWholeFile(door + "/door.stderr"); }
  std::string Tape(const std::string& name) { return root.path + "/tapes/001/tapes/vol1/" + name; }
  // From the main menu: shows volume 1's listing in the Files menu and goes
  // back to the main menu.
  void BrowseVolumeOne() {
    ASSERT_TRUE(Caller().Send("F"));
    Answer("Selection: ", "1\r");
    ASSERT_TRUE(Caller().WaitFor("TOOLS1.ZIP", 10000));
    Answer("Filename(s) to flag:", "\r");
    Answer("Selection: ", "\r");
  }
  // From the main menu: flags the file, restores it and receives it with rz;
  // the main menu comes next.
  void Download(const std::string& name) {
    ASSERT_TRUE(Caller().Send("D"));
    Answer("Filename(s) to Download:", name + "\r");
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", "1");
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
    std::string received = root.path + "/received";
    fs::create_directories(received);
    EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
    EXPECT_TRUE(ReadWholeFile(received + "/" + name) == ReadWholeFile(Tape(name))) << name;
  }
  // Milliseconds from since until the door's notice that the call has ended
  // (its records written, its folder removed): the end of the call itself,
  // apart from what the test build's sanitizers do at the exit after it.
  long long MsUntilTheEndNotice(long long since) {
    for (long long end = since + 10000; MonotonicMs() < end;) {
      if (Stderr().find("call ended") != std::string::npos) return MonotonicMs() - since;
      if (line.caller && line.caller->Reading())
        line.caller->ReadFor(5);
      else
        usleep(5000);
    }
    return -1;
  }
  // The caller hangs up at the main menu (the board closes its end of the
  // line): the call ends within two seconds with its records complete. A
  // pty that is the door's controlling terminal tells it with SIGHUP.
  void HangUpAtTheMenu(const std::string& callerLog, const std::string& logRecord,
                       const std::string& how = ": the caller's line closed") {
    AtMenu();
    Caller().Close();
    long long ended = MsUntilTheEndNotice(MonotonicMs());
    EXPECT_TRUE(ended >= 0 && ended < 2000) << ended;
    WaitDoor(run, 10000);
    EXPECT_EQ(run.exitCode, 0);
    std::string log = ReadWholeFile(door + "/" + callerLog);
    EXPECT_NE(log.find(logRecord + " Off Abnormally"), std::string::npos) << log;
    EXPECT_NE(log.find("      Carrier Lost ..."), std::string::npos) << log;
    EXPECT_NE(Stderr().find("call ended" + how + ", exit code 0"), std::string::npos) << Stderr();
    std::remove((door + "/" + callerLog).c_str());
  }
  // What every call leaves: no call folder, the drop files as they were.
  void ExpectNothingLeft() {
    EXPECT_TRUE(!fs::exists(door + "/korvatmp") || fs::is_empty(door + "/korvatmp"));
    for (const auto& [path, bytes] : dropBytes) EXPECT_EQ(ReadWholeFile(path), bytes) << path;
  }

  std::string dropFolder = root.path + "/node3";
  std::map<std::string, std::string> dropBytes;
};

// As Synchronet and ENiGMA½ start a standard-I/O door: the pty is the door's
// controlling terminal, in line-editing mode with echo (ENiGMA½ also gives it
// as standard error, and writes the caller's name in UTF-8, which the door
// shows in its code page). A SIGHUP alone ends the call.
struct PtyBoard {
  const char* name;
  const char* board;
  const char* commType;
  const char* handle;
  bool stderrOnLine;
  const char* caller;  // as the drop file has it
  const char* shown;   // as the door shows it (code page 437)
};

class DropFilePty : public DropFileCall, public ::testing::WithParamInterface<PtyBoard> {};

TEST_P(DropFilePty, KeysAreTakenOneByOneWithoutEchoAndSighupEndsTheCall) {
  const PtyBoard& b = GetParam();
  OpenLine(LineKind::StdioPty);
  line.controllingTerminal = true;
  if (b.stderrOnLine) line.childFds.push_back({line.childFds[0].first, 2});
  Drop("door32.sys", Door32(b.commType, b.handle, b.board, b.caller));
  run = StartDoor(KorvaBinary(), {"--dropfile", dropFolder}, door,
                  {"KORVA_CLOCK=2026-03-14 10:00:00", "KORVA_SCREEN_DUMP=" + door + "/screen.dump"},
                  line);
  ASSERT_GT(run.pid, 0);
  AtMenu();
  // One key opens the request prompt; what the caller types there shows once.
  ASSERT_TRUE(Caller().Send("R"));
  ASSERT_TRUE(Caller().WaitFor("Enter Volume(s)", 10000)) << Caller().Unmatched();
  ASSERT_TRUE(Caller().WaitFor("Quit ]:", 10000));
  ASSERT_TRUE(Caller().Send("12"));
  ASSERT_TRUE(Caller().WaitFor("2", 5000));
  Caller().ReadFor(300);
  std::string typed = WithoutAnsi(Caller().Received().substr(Caller().Received().rfind("Quit ]:")));
  EXPECT_EQ(std::count(typed.begin(), typed.end(), '1'), 1) << typed;
  EXPECT_EQ(std::count(typed.begin(), typed.end(), '2'), 1) << typed;
  Answer("2", "\b\b\r");
  AtMenu();
  // The sysop's status line names the caller as the drop file does.
  std::string dump = door + "/screen.dump";
  kill(run.pid, SIGUSR1);
  ScreenDump screen;
  for (long long end = MonotonicMs() + 10000; !screen.valid && MonotonicMs() < end;) {
    Caller().ReadFor(50);
    screen = ReadScreenDump(dump);
  }
  EXPECT_GT(screen.FindRow(std::string(") ") + b.shown + " - "), 23) << screen.All();

  // The board hangs up as Synchronet does: SIGHUP, SIGTERM 5 s later if the
  // door still runs, SIGKILL 5 s after that (WaitDoor's deadline). The call
  // must end at SIGHUP, within 2 s; the later signals are never needed.
  kill(run.pid, SIGHUP);
  long long hungUp = MonotonicMs(), ended = -1;
  while (!DoorEnded(run) && MonotonicMs() - hungUp < 5000) {
    if (ended < 0 && Stderr().find("call ended") != std::string::npos)
      ended = MonotonicMs() - hungUp;
    if (Caller().Reading())
      Caller().ReadFor(5);
    else
      usleep(5000);
  }
  // Where the notice cannot be seen, the door's exit is the end.
  if (ended < 0 && run.pid <= 0) ended = MonotonicMs() - hungUp;
  bool terminated = run.pid > 0;
  if (terminated) kill(run.pid, SIGTERM);
  WaitDoor(run, 5000, line.caller.get());
  EXPECT_FALSE(terminated) << "the door still ran 5 s after SIGHUP";
  EXPECT_FALSE(run.timedOut) << "the door still ran 5 s after SIGTERM";
  EXPECT_TRUE(ended >= 0 && ended < 2000) << ended;
  EXPECT_EQ(run.exitCode, 0);
  std::string shown = b.shown;
  EXPECT_NE(Caller().Received().find("Thanks for calling, " + shown.substr(0, shown.find(' '))),
            std::string::npos);
  // The caller log closes the call; korva.log holds its start and its end.
  std::string callerLog = ReadWholeFile(door + "/CALLER3");
  std::vector<std::string> callers = LinesOf(callerLog);
  ASSERT_GE(callers.size(), 3u) << callerLog;
  EXPECT_TRUE(callers[callers.size() - 3].starts_with("      Minutes Used: ")) << callerLog;
  EXPECT_NE(callers[callers.size() - 2].find(shown + " Off Abnormally"), std::string::npos)
      << callerLog;
  EXPECT_EQ(callers.back(), std::string(62, '*'));
  std::vector<std::string> log = LinesOf(ReadWholeFile(door + "/korva.log"));
  ASSERT_EQ(log.size(), 2u) << ReadWholeFile(door + "/korva.log");
  EXPECT_NE(log[0].find(" from " + dropFolder + "/door32.sys, line stdio"), std::string::npos)
      << log[0];
  EXPECT_TRUE(log[1].ends_with("] call ended by a hang-up from the board (SIGHUP), exit code 0"))
      << log[1];
  ExpectNothingLeft();
  // The terminal is as the board left it.
  int terminal = open(line.terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  close(terminal);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
  EXPECT_EQ(after.c_iflag & ICRNL, tcflag_t(ICRNL));
  // Notices for the sysop never reach the caller's line.
  EXPECT_EQ(Caller().Received().find("korva node"), std::string::npos);
  if (!b.stderrOnLine) {
    EXPECT_NE(
        Stderr().find("korva node 3: call ended by a hang-up from the board (SIGHUP), exit code 0"),
        std::string::npos)
        << Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, DropFilePty,
                         ::testing::Values(PtyBoard{"Synchronet", "Synchronet 3.21", "0", "0",
                                                    false, "Ada Lovelace", "Ada Lovelace"},
                                           PtyBoard{"ENiGMA", "ENiGMA 0.5.0", "2", "-1", true,
                                                    "\xC3\x85sa Lindstr\xC3\xB6m-\xC3\x96"
                                                    "berg",
                                                    "\x8Fsa Lindstr\x94m-\x99"
                                                    "berg"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The transfer program on a board's pty, the door's controlling terminal.
// The tape program's output goes to the call's own folder, not the door
// folder other nodes share. Then the board closes the pty: EIO is a hang-up.
TEST_F(DropFileCall, ZmodemDownloadOnABoardsPtyArrivesWhole) {
  BuildIndex();
  WriteWholeFile(Tape("TOOLS1.ZIP"), EveryByte(100 * 1024));
  // The tape program runs behind a wrapper that notes where its output goes.
  std::string outputAt = root.path + "/output_at";
  std::string wrapper = root.path + "/wrapper.sh";
  WriteWholeFile(wrapper,
                 "exec 3>&1\nreadlink /proc/self/fd/3 > " + outputAt + "\nexec \"$@\" 3>&-\n");
  std::string config = ReadWholeFile(door + "/korva.cfg");
  size_t line8 = 0;
  for (int n = 1; n < 8 && line8 != std::string::npos; n++) line8 = config.find('\n', line8) + 1;
  ASSERT_NE(line8, 0u);
  config.insert(line8, "sh " + wrapper + " ");
  WriteWholeFile(door + "/korva.cfg", config);

  OpenLine(LineKind::StdioPty);
  line.controllingTerminal = true;
  Drop("door32.sys", Door32("0", "0", "Synchronet 3.21"));
  StartFrom({"--dropfile", dropFolder + "/door32.sys"});
  AtMenu();
  Download("TOOLS1.ZIP");
  std::string output = ReadWholeFile(outputAt);
  EXPECT_NE(output.find(door + "/korvatmp/node3-"), std::string::npos) << output;
  EXPECT_NE(output.find("/KORVASTR.XXX"), std::string::npos) << output;
  HangUpAtTheMenu("CALLER3", "(3) Ada Lovelace", " by a hang-up from the board (SIGHUP)");
  ExpectNothingLeft();
}

// A socket the board hands over; the caller hangs up by closing it.
TEST_F(DropFileCall, InheritedSocketBrowseSearchAndDownload) {
  BuildIndex();
  // 0xFF bytes arrive whole only when the door does not do telnet on top of
  // the board, which has done it.
  WriteWholeFile(Tape("GAMES1.ARC"), EveryByte(64 * 1024));
  OpenLine(LineKind::Fd);
  Drop("DOOR32.SYS", Door32("2", std::to_string(HandOverFd), "Synchronet 3.21"));
  StartFrom({"--dropfile", dropFolder});
  AtMenu();
  BrowseVolumeOne();
  Answer("Selection: ", "T");
  Answer("Enter Search Text", "games\r");
  ASSERT_TRUE(Caller().WaitFor("GAMES2.ARC", 10000));
  Answer("Filename(s) to flag:", "\r");
  AtMenu();
  Download("GAMES1.ARC");
  HangUpAtTheMenu("CALLER3", "(3) Ada Lovelace");
  EXPECT_NE(Stderr().find("korva node 3: Ada Lovelace from " + dropFolder +
                          "/DOOR32.SYS, line fd:" + std::to_string(HandOverFd)),
            std::string::npos)
      << Stderr();
  ExpectNothingLeft();
}

// Synchronet's socket door: standard input and output are the null device,
// standard error a pipe into the board's log, DOOR32.SYS line 2 a loopback
// socket from the board (which has done telnet and converts nothing, so a
// UTF-8 caller's terminal gets what the door sends). Its node folder also
// holds a DOOR.SYS saying COM1:, written later for another door; %f names
// this door's DOOR32.SYS. A hang-up comes as the board closing its end, with
// no signal.
TEST_F(DropFileCall, SynchronetSocketDoorWithItsDefaults) {
  BuildIndex();
  WriteWholeFile(Tape("TOOLS1.ZIP"), EveryByte(64 * 1024));
  WriteWholeFile(door + "/menu.scr", ReadWholeFile(KorvaSourceDir() + "/screens/menu.scr"));
  int port = 0;
  int listener = ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  int board = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(board, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int doorEnd = AcceptWithin(listener, 5000);
  close(listener);
  ASSERT_GE(doorEnd, 0);
  int log[2];
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  std::string door32 = Drop("DOOR32.SYS", Door32("2", std::to_string(HandOverFd),
                                                 "Synchronet BBS for Linux Version 3.22a"));
  std::string doorSys = Drop("DOOR.SYS", DoorSys(52, {{1, "COM1:"}}));
  fs::last_write_time(door32, fs::file_time_type::clock::now() - std::chrono::minutes(5));

  line = RemoteLine{};
  line.childFds = {{doorEnd, HandOverFd}, {log[1], 2}};
  line.caller = std::make_unique<ScriptedCaller>(board, board);
  line.caller->UseTerminal(TerminalKind::VtUtf8, true);
  run = StartDoor(KorvaBinary(), {"--dropfile", door32}, door, {"KORVA_CLOCK=2026-03-14 10:00:00"},
                  line);
  ASSERT_GT(run.pid, 0);
  AtMenu();
  // The terminal was asked and answered as UTF-8: the menu's box arrives so.
  EXPECT_NE(Caller().Received().find("\xE2\x95\x90\xE2\x95\x90"), std::string::npos);
  EXPECT_EQ(Caller().Received().find("\xCD\xCD"), std::string::npos);
  Download("TOOLS1.ZIP");
  AtMenu();
  Caller().Close();
  long long hungUp = MonotonicMs();
  WaitDoor(run, 10000);
  EXPECT_LT(MonotonicMs() - hungUp, 2000);
  EXPECT_EQ(run.exitCode, 0);
  std::string said = ReadAll(log[0]);
  close(log[0]);
  EXPECT_NE(said.find("korva node 3: Ada Lovelace from " + door32 + ", line fd:"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("call ended: the caller's line closed, exit code 0"), std::string::npos)
      << said;
  ExpectNothingLeft();

  // The same node's DOOR.SYS names no socket: with the null device for a
  // line the start is refused with one line in the board's log.
  ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
  line = RemoteLine{};
  line.childFds = {{log[1], 2}};
  run = StartDoor(KorvaBinary(), {"--dropfile", doorSys}, door, {}, line);
  ASSERT_GT(run.pid, 0);
  WaitDoor(run, 10000);
  EXPECT_EQ(run.exitCode, 1);
  said = ReadAll(log[0]);
  close(log[0]);
  EXPECT_EQ(said, "korva: " + doorSys +
                      " says the caller is on standard input and output, but standard input is "
                      "the null device\n");
  EXPECT_FALSE(PathExists(door + "/korvatmp") && !fs::is_empty(door + "/korvatmp"));
}

// ENiGMA½'s modes with every default: socket mode (the door connects to the
// port the board gives it) and stdio mode (a pseudo-terminal that is also
// standard error), each directly or through the board, which puts a CR
// before every LF it passes. Its DOOR32.SYS line 4 is the sysop's own board
// name, never "ENiGMA": ZMODEM escapes every control character anyway.
struct EnigmaWay {
  const char* name;
  bool pty;
  bool relayed;
};

class DropFileEnigma : public DropFileCall, public ::testing::WithParamInterface<EnigmaWay> {};

TEST_P(DropFileEnigma, BrowseAndZmodemDownloadWithTheDefaults) {
  const EnigmaWay& way = GetParam();
  BuildIndex();
  WriteWholeFile(Tape("TOOLS1.ZIP"), EveryByte(100 * 1024));
  Drop("door32.sys", Door32("2", "-1", "Tape Vault BBS", "Ada Lovelace", "546"));
  // The board's side of the line: the pty's master, or the connection the
  // door made to the board's port.
  int boardSide = -1;
  if (way.pty) {
    boardSide = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(boardSide, 0);
    ASSERT_EQ(grantpt(boardSide), 0);
    ASSERT_EQ(unlockpt(boardSide), 0);
    int terminal = open(ptsname(boardSide), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    line = RemoteLine{};
    line.controllingTerminal = true;
    line.childFds = {{terminal, 0}, {terminal, 1}, {terminal, 2}};
    StartFrom({"--dropfile", dropFolder + "/door32.sys"});
  } else {
    int port = 0;
    int listener = ListenOnLoopback(port);
    ASSERT_GE(listener, 0);
    StartFrom({"--dropfile", dropFolder + "/door32.sys", "--connect",
               "127.0.0.1:" + std::to_string(port)});
    boardSide = AcceptWithin(listener, 20000);
    close(listener);
    ASSERT_GE(boardSide, 0);
  }
  std::unique_ptr<CrBeforeLfRelay> relay;
  if (way.relayed) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    relay = std::make_unique<CrBeforeLfRelay>(boardSide, pair[1]);
    line.caller = std::make_unique<ScriptedCaller>(pair[0], pair[0]);
  } else {
    line.caller = std::make_unique<ScriptedCaller>(boardSide, boardSide);
  }
  AtMenu();
  BrowseVolumeOne();
  AtMenu();
  Download("TOOLS1.ZIP");
  QuitAtTheMenu();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Ways, DropFileEnigma,
                         ::testing::Values(EnigmaWay{"Socket", false, false},
                                           EnigmaWay{"SocketThroughTheBoard", false, true},
                                           EnigmaWay{"Pty", true, false},
                                           EnigmaWay{"PtyThroughTheBoard", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// icy_board's hand-over: plain pipes, and the end of standard input for a
// hang-up. Each form of DOOR.SYS.
TEST_F(DropFileCall, DoorSysOnPlainPipesEndsWhenInputCloses) {
  for (int lines : {52, 31, 51}) {
    SCOPED_TRACE(lines);
    OpenLine(LineKind::StdioPipes);
    Drop("DOOR.SYS", DoorSys(lines));
    StartFrom({"--dropfile", dropFolder + "/DOOR.SYS"});
    HangUpAtTheMenu("CALLER2", "(2) JOHN DOE");
    ExpectNothingLeft();
  }
}

// The time left as each board gives it, on a clock sixty times as fast: the
// call ends when the minutes are up, not before and not much after.
TEST_F(DropFileCall, TimeLeftAsEachBoardWritesIt) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
  } cases[] = {
      {"WWIV: seconds on line 9", "door32.sys",
       Door32("0", "0", "WWIV 5.9", "Ada Lovelace", "120")},
      {"minutes on line 9", "door32.sys", Door32("0", "0", "Mystic 1.12", "Ada Lovelace", "2")},
      {"DOOR.SYS: line 18 when 19 is empty", "DOOR.SYS", DoorSys(52, {{18, "120"}, {19, ""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dropFolder);
    fs::create_directories(dropFolder);
    dropBytes.clear();
    OpenLine(LineKind::StdioPipes);
    Drop(c.name, c.bytes);
    StartFrom({"--dropfile", dropFolder}, "2026-03-14 10:00:00x60");
    AtMenu();
    long long shown = MonotonicMs();
    ASSERT_TRUE(Caller().WaitFor("Time Limit Exceeded!", 20000)) << Caller().Unmatched();
    long long ended = MonotonicMs() - shown;
    EXPECT_GT(ended, 800);
    EXPECT_LT(ended, 10000);
    WaitDoor(run, 10000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);
    ExpectNothingLeft();
  }
}

// Which drop file is read: the one named, or in a folder the one written
// last of DOOR32.SYS and DOOR.SYS, whatever the case of their names (Maximus
// writes them mixed). Synchronet writes drop files before each start and never
// removes them, so a node's folder holds another door's older one.
TEST_F(DropFileCall, TheDropFileIsFoundAsBoardsNameIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // oldest first
    std::string path;                                        // below the node folder
    std::string reads;
  } cases[] = {
      {"Maximus's folder",
       {{"Dorinfo1.Def", "not read"},
        {"Door.Sys", DoorSys(52, {{10, "MAX DOORSYS"}})},
        {"door32.sys", Door32("0", "0", "Maximus", "Max Door32")}},
       "",
       "Max Door32 from " + dropFolder + "/door32.sys"},
      {"a folder with DOOR.SYS only",
       {{"Door.Sys", DoorSys(52, {{10, "MAX DOORSYS"}})}},
       "",
       "MAX DOORSYS from " + dropFolder + "/Door.Sys"},
      {"a stale DOOR32.SYS beside a fresh DOOR.SYS",
       {{"DOOR32.SYS", Door32("2", "7", "Synchronet BBS for Linux Version 3.22a", "Old Caller")},
        {"DOOR.SYS", DoorSys(52, {{10, "NEW CALLER"}})}},
       "",
       "NEW CALLER from " + dropFolder + "/DOOR.SYS"},
      {"the file named",
       {{"DOOR.SYS", DoorSys(31)}, {"door32.sys", Door32("0", "0", "Mystic", "Named One")}},
       "/DOOR.SYS",
       "JOHN DOE from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dropFolder);
    fs::create_directories(dropFolder);
    dropBytes.clear();
    // Each file a minute newer than the one before it.
    auto age = fs::file_time_type::clock::now() - std::chrono::minutes(c.files.size());
    for (const auto& [name, bytes] : c.files) {
      fs::last_write_time(Drop(name, bytes), age);
      age += std::chrono::minutes(1);
    }
    OpenLine(LineKind::StdioPipes);
    StartFrom({"--dropfile", dropFolder + c.path});
    QuitAtTheMenu();
    EXPECT_NE(Stderr().find(c.reads), std::string::npos) << Stderr();
    ExpectNothingLeft();
  }
}

// A start clears only the call folders of ended runs ("node<N>-<pid>")
// inside a korvatmp that is a real folder; a sysop's own folders there stay,
// and a korvatmp that is a link to a folder elsewhere is used, never cleared.
TEST_F(DropFileCall, TheStartClearsOnlyCallFoldersItMade) {
  std::string tmp = door + "/korvatmp";
  for (const char* folder : {"notes", "node9-99999", "node9-99999/inner", "backup-node1"})
    fs::create_directories(tmp + "/" + folder);
  WriteWholeFile(tmp + "/notes/todo.txt", "keep");
  WriteWholeFile(tmp + "/node9-99999/PCBOARD.SYS", "left by a killed run");
  Drop("door32.sys", Door32("0", "0", "Synchronet"));
  OpenLine(LineKind::StdioPipes);
  StartFrom({"--dropfile", dropFolder});
  QuitAtTheMenu();
  EXPECT_FALSE(PathExists(tmp + "/node9-99999"));
  EXPECT_EQ(ReadWholeFile(tmp + "/notes/todo.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(tmp + "/backup-node1"));
  fs::remove_all(tmp);

  std::string elsewhere = root.path + "/shm";
  fs::create_directories(elsewhere + "/node9-99999");
  WriteWholeFile(elsewhere + "/node9-99999/keep", "another's");
  fs::create_directory_symlink(elsewhere, tmp);
  OpenLine(LineKind::StdioPipes);
  StartFrom({"--dropfile", dropFolder});
  QuitAtTheMenu();
  EXPECT_EQ(ReadWholeFile(elsewhere + "/node9-99999/keep"), "another's");
  EXPECT_TRUE(fs::is_symlink(tmp));
  // The call's own folder went at its end.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(elsewhere))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"node9-99999"});
}

// A caller log that cannot be opened: the call goes on, and the sysop is told
// which log it is.
TEST_F(DropFileCall, ACallerLogThatCannotBeOpenedIsNamed) {
  WriteWholeFile(door + "/board.cfg", "caller_log = gone/CALLER\n");
  Drop("door32.sys", Door32("0", "0", "Synchronet"));
  OpenLine(LineKind::StdioPipes);
  StartFrom({"--dropfile", dropFolder});
  QuitAtTheMenu();
  EXPECT_NE(
      Stderr().find("korva node 3: caller log gone/CALLER3 cannot be opened (its folder gone/"),
      std::string::npos)
      << Stderr();
  ExpectNothingLeft();
}

// A door folder the door's user cannot write (the door run as "nobody", as
// root passes every permission) is named as such, not taken for a missing
// file.
TEST_F(DropFileCall, ADoorFolderThatCannotBeWrittenIsNamed) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
  fs::permissions(root.path, fs::perms(0755));
  Drop("door32.sys", Door32("0", "0", "Synchronet"));
  OpenLine(LineKind::StdioPipes);
  run = StartDoor(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", KorvaBinary(), "--dropfile", dropFolder},
      door, {}, line, root.path + "/door.stderr");
  ASSERT_GT(run.pid, 0);
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 1);
  std::string said = ReadWholeFile(root.path + "/door.stderr");
  EXPECT_EQ(said, "korva node 3: the door folder " + door +
                      " cannot be written: each call's files are made in korvatmp there\n");
  EXPECT_FALSE(PathExists(door + "/korvatmp"));
}

// Each bad drop file: one line on standard error that names the file and the
// line, exit code 1, the same line in korva.log where the door was started,
// and nothing else written anywhere in the board.
TEST_F(DropFileCall, BadDropFilesAreRefusedWithOneLineAndNothingWritten) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  int port = 0;
  int closedPort = ListenOnLoopback(port);
  close(closedPort);
  struct Case {
    const char* what;
    std::string bytes;  // of door32.sys; none: the file is missing
    std::string message;
    std::string settings = "";  // board.cfg
    std::vector<std::string> more = {};
    std::string folder = "";  // where the door is started; the door folder when empty
    // Which of standard input and output are a pipe (the rest are the null
    // device and a regular file, as the test harness gives them).
    int pipedStdio = 2;
  } cases[] = {
      {"missing", "", "/node3/door32.sys: no such file or folder"},
      {"empty", "\r\n", "/node3/door32.sys: empty"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10) +
           "\n",
       "/node3/door32.sys line 1: binary data"},
      {"too short", Crlf({"0", "0", "38400", "Synchronet"}),
       "/node3/door32.sys: 4 lines; a DOOR32.SYS has 11"},
      {"time not a number", Door32("0", "0", "Synchronet", "Ada", "lots"),
       "/node3/door32.sys line 9: time left \"lots\" is not a number"},
      {"handle not open", Door32("2", "57", "Synchronet"),
       "/node3/door32.sys line 2: handle 57 is not open"},
      {"handle not a socket", Door32("2", "6", "Synchronet"),
       "/node3/door32.sys line 2: handle 6 is not a socket"},
      {"serial", Door32("1", "3", "Synchronet"),
       "/node3/door32.sys line 1: comm type 1 (a serial port)"},
      {"control characters in the name", Door32("0", "0", "Synchronet", "Ada\x1B[2J"),
       "/node3/door32.sys line 6: the name holds control characters"},
      {"node out of range", Door32("0", "0", "Synchronet", "Ada", "60", "70000"),
       "/node3/door32.sys line 11: node number 70000 is out of range"},
      {"a setting it does not know", Door32("0", "0", "Synchronet"),
       "board.cfg line 2: unknown setting \"colour\"", "board_name = Vault\ncolour = blue\n"},
      {"a port that is closed",
       Door32("0", "0", "Synchronet"),
       "--connect cannot connect to 127.0.0.1:" + std::to_string(port),
       "",
       {"--connect", "127.0.0.1:" + std::to_string(port)}},
      {"started outside the door folder",
       Door32("0", "0", "Synchronet"),
       "no korva.cfg here: run the door in its own folder",
       "",
       {},
       root.path},
      // Synchronet gives a socket door the null device as standard input and
      // output, and may write a drop file saying standard I/O beside it.
      {"standard input the null device",
       Door32("0", "0", "Synchronet"),
       "/node3/door32.sys says the caller is on standard input and output, but standard input "
       "is the null device",
       "",
       {},
       "",
       0},
      {"standard output a regular file",
       Door32("0", "0", "Synchronet"),
       "/node3/door32.sys says the caller is on standard input and output, but standard output "
       "is a regular file",
       "",
       {},
       "",
       1},
      {"board.cfg a FIFO", Door32("0", "0", "Synchronet"), "board.cfg: is a FIFO, not a file",
       "fifo"},
      {"board.cfg a folder", Door32("0", "0", "Synchronet"), "board.cfg: is a folder, not a file",
       "folder"},
      {"the drop file a FIFO", "fifo", "/node3/door32.sys: is a FIFO, not a file"},
      {"the drop file the zero device", "zero", "/node3/door32.sys: is a device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string drop = dropFolder + "/door32.sys";
    fs::remove(drop);
    if (c.bytes == "fifo")
      mkfifo(drop.c_str(), 0600);
    else if (c.bytes == "zero")
      fs::create_symlink("/dev/zero", drop);
    else if (!c.bytes.empty())
      WriteWholeFile(drop, c.bytes);
    fs::remove_all(door + "/board.cfg");
    if (c.settings == "fifo")
      mkfifo((door + "/board.cfg").c_str(), 0600);
    else if (c.settings == "folder")
      fs::create_directory(door + "/board.cfg");
    else if (!c.settings.empty())
      WriteWholeFile(door + "/board.cfg", c.settings);
    std::string log = (c.folder.empty() ? door : c.folder) + "/korva.log";
    std::remove(log.c_str());
    std::map<std::string, std::string> before = Snapshot(root.path);
    DoorOptions options;
    options.args = {"--dropfile", drop};
    options.args.insert(options.args.end(), c.more.begin(), c.more.end());
    options.folder = c.folder.empty() ? door : c.folder;
    options.fds = {{pipeEnds[0], 6}};
    if (c.pipedStdio >= 1) options.fds.push_back({pipeEnds[0], 0});
    if (c.pipedStdio >= 2) options.fds.push_back({pipeEnds[1], 1});
    DoorProcess refused = RunDoor(options);
    EXPECT_EQ(refused.exitCode, 1);
    std::string said = ReadWholeFile(refused.stderrPath);
    std::remove(refused.stderrPath.c_str());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(said.starts_with("korva: ")) << said;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    std::string logged = ReadWholeFile(log);
    std::remove(log.c_str());
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(" refused: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
    EXPECT_TRUE(Snapshot(root.path) == before) << "something else was written";
    EXPECT_FALSE(PathExists(door + "/korvatmp"));
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// board.cfg's request_command runs after each request is posted, with the
// request's text on its standard input and the caller, node and volumes in
// its environment; its status and first line go to korva.log. One that fails
// or never ends (stopped at 30 s of the door's clock, which runs 20 times as
// fast here, its whole group ended) loses nothing: the request is in the base
// and the call goes on. The caller's text reaches the command only as input.
TEST_F(DropFileCall, RequestCommandGetsEachRequestAndNeverLosesOne) {
  struct Case {
    const char* what;
    const char* command;
    const char* logged;  // korva.log's line on it
  } cases[] = {
      {"delivers", "./deliver.sh", "request_command ended with status 0: delivered"},
      {"fails", "echo no mail here; exit 3", "request_command ended with status 3: no mail here"},
      {"never ends", "echo $$ > hang.pid; exec sleep 1000",
       "request_command stopped after 30 seconds (the limit)"},
      {"appends a line (the README's recipe)",
       "printf '%s node %s: %s\\n' \"$(date '+%F %T')\" \"$KORVA_NODE\" \"$KORVA_VOLUMES\" >> "
       "requests.txt",
       "request_command ended with status 0"},
  };
  WriteWholeFile(
      door + "/deliver.sh",
      "#!/bin/sh\ncat > got.txt\n"
      "printf '%s|%s|%s\\n' \"$KORVA_CALLER\" \"$KORVA_NODE\" \"$KORVA_VOLUMES\" > env.txt\n"
      "echo delivered\n");
  ASSERT_EQ(chmod((door + "/deliver.sh").c_str(), 0755), 0);
  // Typed in capitals (the prompt makes them so): a shell would make PWNED.
  const std::string request = "1 $(>PWNED) 2 `>PWNED`";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"korva.log", "got.txt", "env.txt", "hang.pid", "requests.txt",
                             "REQUESTS", "REQUESTS.ndx"})
      std::remove((door + "/" + name).c_str());
    WriteWholeFile(door + "/board.cfg", std::string("request_command = ") + c.command + "\n");
    OpenLine(LineKind::StdioPipes);
    Drop("DOOR.SYS", DoorSys(52));
    StartFrom({"--dropfile", dropFolder + "/DOOR.SYS"}, "2026-03-14 10:00:00x20");
    Answer("Selection: ", "R");
    Answer("Blank = Quit ]:", request + "\r");
    ASSERT_TRUE(Caller().WaitFor("Volumes requested: 1 2", 20000)) << Caller().Unmatched();
    Answer("Blank = Quit ]:", "\r");
    Answer("Selection: ", "Q");
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);

    std::string log = ReadWholeFile(door + "/korva.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("Request for volumes 1 2 posted to message base REQUESTS as message 1"),
              std::string::npos)
        << log;
    std::string listing;
    FILE* pipe =
        popen(("python3 '" + KorvaSourceDir() + "/tools/msgread.py' '" + door + "/REQUESTS' 2>&1")
                  .c_str(),
              "r");
    ASSERT_TRUE(pipe);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
    pclose(pipe);
    EXPECT_NE(listing.find("|          - " + request + "\n"), std::string::npos) << listing;
    EXPECT_FALSE(fs::exists(door + "/PWNED")) << "the caller's text reached a shell";
    if (std::string(c.what) == "delivers") {
      EXPECT_EQ(ReadWholeFile(door + "/got.txt"),
                "\r\nThe Following Volumes Have Been Requested for the Korva Door:\r\n\r\n"
                "         - " +
                    request + "\r\n\r\n");
      EXPECT_EQ(ReadWholeFile(door + "/env.txt"), "JOHN DOE|2|1 2\n");
    }
    if (std::string(c.what).rfind("appends", 0) == 0) {
      std::string appended = ReadWholeFile(door + "/requests.txt");
      EXPECT_TRUE(std::regex_match(appended, std::regex("20[0-9-]+ [0-9:]+ node 2: 1 2\n")))
          << appended;
    }
    if (std::string(c.what) == "never ends") {
      int pid = std::atoi(ReadWholeFile(door + "/hang.pid").c_str());
      ASSERT_GT(pid, 0);
      // Ended: gone, or a zombie not yet reaped by its new parent.
      std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
      size_t close = stat.rfind(')');
      bool running =
          close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
      EXPECT_FALSE(running) << "the command's group was left running: " << stat;
    }
  }
}

}  // namespace
