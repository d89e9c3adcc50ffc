// What the sysop reads after the door: korva.log (starts, ends and every
// refusal before a call, whatever standard error is), the caller log of a
// drop-file start, and the usage the door prints when started by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/drop_files.h"
#include "common/listeners.h"
#include "common/text_lines.h"
#include "e2e/door_call.h"

namespace fs = std::filesystem;

namespace {

// The index of the first line holding text, from a line on; -1: none.
int LineWith(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every file under folder with its bytes, but the logs named.
std::map<std::string, std::string> Files(const std::string& folder,
                                         const std::vector<std::string>& leftOut) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end()) continue;
    files[entry.path().string()] = ReadWholeFile(entry.path().string());
  }
  return files;
}

enum class StandardError { File, Null, Closed };

struct Ended {
  int exitCode = -1;
  bool timedOut = false;
  std::string out, err;
};

// Runs the door by hand in folder, standard input and output pipes (a line as
// a board hands one over), standard error to a file, the null device or closed.
Ended RunByHand(const std::vector<std::string>& args, const std::string& folder,
                StandardError errMode = StandardError::File, int timeoutMs = 10000) {
  TempFolder streams;
  std::string errPath = streams.path + "/err";
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (errMode == StandardError::Closed) {
      close(2);
    } else {
      int err = open(errMode == StandardError::Null ? "/dev/null" : errPath.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      close(err);
    }
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    std::vector<char*> argv;
    std::string binary = KorvaBinary();
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  Ended ended;
  auto takeOutput = [&] {
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) ended.out.append(buf, n);
  };
  int status = 0;
  for (long long end = MonotonicMs() + timeoutMs;;) {
    takeOutput();
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (MonotonicMs() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended.timedOut = true;
      break;
    }
    usleep(10000);
  }
  takeOutput();
  close(in[1]);
  close(out[0]);
  if (WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
  ended.err = ReadWholeFile(errPath);
  return ended;
}

class SysopLog : public DoorCall {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildBoard(root.path, {}));
    fs::create_directories(dropFolder);
    WriteWholeFile(dropFolder + "/door32.sys", Crlf(Door32Lines()));
  }
  void Settings(const std::string& text) { WriteWholeFile(door + "/board.cfg", text); }
  void StartCall(const std::string& clock = "2026-03-14 10:00:00") {
    OpenLine(LineKind::StdioPipes);
    run =
        StartDoor(KorvaBinary(), {"--dropfile", dropFolder}, door, {"KORVA_CLOCK=" + clock}, line);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Unmatched();
  }
  std::vector<std::string> DoorLogLines(const std::string& name = "korva.log") {
    return LinesOf(ReadWholeFile(door + "/" + name));
  }
  std::vector<std::string> CallerLog() { return LinesOf(ReadWholeFile(door + "/CALLER3")); }

  std::string dropFolder = root.path + "/node3";
};

// A call that returns to the board: korva.log holds its start (who, from
// which drop file, on which line, the minutes) and its end, each line with
// date, time, node and caller; the caller log holds a record at the start
// and one at the end with the minutes used. board.cfg moves korva.log or
// turns it off.
TEST_F(SysopLog, ADropFileCallLogsItsStartAndItsEnd) {
  struct Case {
    const char* settings;
    const char* log;  // nullptr: none written
  } cases[] = {
      {"", "korva.log"},
      {"door_log = sysop.log\n", "sysop.log"},
      {"door_log =\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    for (const char* old : {"korva.log", "sysop.log", "CALLER3"})
      std::remove((door + "/" + old).c_str());
    Settings(c.settings);
    StartCall();
    ASSERT_TRUE(Caller().Send("Q"));
    WaitDoor(run, 20000, line.caller.get());
    ASSERT_EQ(run.exitCode, 0);

    if (c.log == nullptr) {
      EXPECT_FALSE(PathExists(door + "/korva.log"));
    } else {
      std::vector<std::string> log = DoorLogLines(c.log);
      ASSERT_EQ(log.size(), 2u) << ReadWholeFile(door + "/" + c.log);
      EXPECT_TRUE(log[0].starts_with("2026-03-14 10:00:")) << log[0];
      EXPECT_EQ(log[0].substr(19), " node 3 [Ada Lovelace] Ada Lovelace from " + dropFolder +
                                       "/door32.sys, line stdio, 60 minutes left");
      EXPECT_EQ(log[1].substr(19), " node 3 [Ada Lovelace] call ended, exit code 0");
    }

    std::vector<std::string> callers = CallerLog();
    int started = LineWith(callers, "Ada Lovelace Started");
    int left = LineWith(callers, "      Minutes Left: 60");
    int used = LineWith(callers, "      Minutes Used: 0");
    int back = LineWith(callers, "Ada Lovelace Returned to the board");
    EXPECT_TRUE(started == 0 && left == 1 && used > left && back == used + 1)
        << ReadWholeFile(door + "/CALLER3");
    EXPECT_TRUE(callers[0].starts_with("03-14-26 (10:00) ")) << callers[0];
    EXPECT_EQ(callers.back(), std::string(62, '*'));
  }
}

// The caller hangs up at the menu (nothing is being sent, so the door
// notices it at the prompt): the caller log says "Carrier Lost ..." once, as
// a hang-up during output says it, then the minutes and the closing record.
TEST_F(SysopLog, AHangUpAtTheMenuIsLoggedAsCarrierLost) {
  StartCall();
  Caller().Close();
  WaitDoor(run, 20000);
  ASSERT_EQ(run.exitCode, 0);
  std::string text = ReadWholeFile(door + "/CALLER3");
  std::vector<std::string> callers = LinesOf(text);
  EXPECT_EQ(CountOf(text, "Carrier Lost"), 1) << text;
  int lost = LineWith(callers, "      Carrier Lost ...");
  int used = LineWith(callers, "      Minutes Used: ", lost);
  int off = LineWith(callers, "Ada Lovelace Off Abnormally", used);
  EXPECT_TRUE(lost > 0 && used > lost && off == used + 1) << text;
  std::vector<std::string> log = DoorLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("[Ada Lovelace] call ended: the caller's line closed, exit code 0"),
            std::string::npos)
      << log.back();
}

// A keyboard time-out ends the door without the closing sequence; the caller
// log is complete all the same, and korva.log says why the call ended.
TEST_F(SysopLog, AKeyboardTimeOutCompletesTheCallerLog) {
  Settings("keyboard_timeout = 1\n");
  StartCall("2026-03-14 10:00:00x60");
  WaitDoor(run, 20000, line.caller.get());
  ASSERT_EQ(run.exitCode, 0);
  std::string text = ReadWholeFile(door + "/CALLER3");
  std::vector<std::string> callers = LinesOf(text);
  int expired = LineWith(callers, "      Keyboard Time Expired!");
  int used = LineWith(callers, "      Minutes Used: ", expired);
  int off = LineWith(callers, "Ada Lovelace Off Abnormally", used);
  EXPECT_TRUE(expired > 0 && used == expired + 1 && off == used + 1) << text;
  EXPECT_EQ(callers.back(), std::string(62, '*'));
  std::vector<std::string> log = DoorLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("call ended by the keyboard time-out, exit code 0"), std::string::npos)
      << log.back();
}

// Every refusal before a call is one line in korva.log, whether standard
// error is a file the board reads, the null device or closed; nothing else
// is written. A start outside the door folder writes it where it started.
TEST_F(SysopLog, RefusalsBeforeACallAreInKorvaLogWhateverStandardErrorIs) {
  std::string elsewhere = root.path + "/elsewhere";
  fs::create_directories(elsewhere);
  std::string drop = dropFolder + "/door32.sys";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string settings;
    std::string folder;
    int exitCode;
    std::string logged;
    bool withoutKorvaCfg = false;
  } cases[] = {
      {"a board.cfg line it cannot take",
       {"--dropfile", drop},
       "keyboard_timeout = ten\n",
       door,
       1,
       "node 3 [Ada Lovelace] refused: board.cfg line 1: keyboard_timeout is \"ten\"; it takes "
       "minutes from 0 to 32767"},
      {"a start outside the door folder",
       {"--dropfile", drop},
       "",
       elsewhere,
       1,
       "refused: no korva.cfg here: run the door in its own folder"},
      {"a board's files start without korva.cfg",
       {"korva.cfg", root.path + "/pcb", "-"},
       "",
       door,
       2,
       "refused: runtime error 2: door configuration korva.cfg: no such file",
       true},
  };
  for (const Case& c : cases) {
    for (StandardError errMode :
         {StandardError::File, StandardError::Null, StandardError::Closed}) {
      SCOPED_TRACE(std::string(c.what) + ", standard error " +
                   (errMode == StandardError::File   ? "a file"
                    : errMode == StandardError::Null ? "the null device"
                                                     : "closed"));
      std::remove((c.folder + "/korva.log").c_str());
      std::remove((door + "/board.cfg").c_str());
      if (!c.settings.empty()) Settings(c.settings);
      if (c.withoutKorvaCfg) fs::rename(door + "/korva.cfg", root.path + "/korva.cfg.away");
      std::map<std::string, std::string> before = Files(root.path, {"korva.log"});
      Ended ended = RunByHand(c.args, c.folder, errMode);
      EXPECT_FALSE(ended.timedOut);
      EXPECT_EQ(ended.exitCode, c.exitCode);
      std::vector<std::string> log = LinesOf(ReadWholeFile(c.folder + "/korva.log"));
      ASSERT_EQ(log.size(), 1u) << ReadWholeFile(c.folder + "/korva.log");
      EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
      if (errMode == StandardError::File) {
        EXPECT_EQ(CountOf(ended.err, "\n"), c.exitCode == 1 ? 1 : 2) << ended.err;
      }
      EXPECT_TRUE(Files(root.path, {"korva.log"}) == before) << "something else was written";
      if (c.withoutKorvaCfg) fs::rename(root.path + "/korva.cfg.away", door + "/korva.cfg");
    }
  }
}

// Started by hand: --help, -h and --version answer on standard output at
// once; no arguments, or arguments of no way to start, give the usage on
// standard error and exit code 2. Nothing is written in the folder.
TEST_F(SysopLog, UsageAndVersionAtOnceWritingNothing) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    bool usageOnStdout;  // else on standard error
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{}, 2, false},
      {{"--hlep"}, 2, false},
      {{"--check", "now"}, 2, false},
      {{"/NDX", "korva.ndx"}, 2, false},
      {{"--dropfile"}, 2, false},
      {{"--connect", "127.0.0.1:23"}, 2, false},
      {{"--dropfile", "door32.sys", "--telnet"}, 2, false},
      {{"korva.cfg", "--dropped"}, 2, false},
  };
  std::map<std::string, std::string> before = Files(root.path, {});
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("korva" + shown);
    // Without a set clock: the old first contact waited 15 s of real time.
    Ended ended = RunByHand(c.args, door, StandardError::File, 5000);
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, c.exitCode);
    const std::string& usage = c.usageOnStdout ? ended.out : ended.err;
    EXPECT_TRUE((c.usageOnStdout ? ended.err : ended.out).empty());
    for (const char* part :
         {"korva KORVA.CFG BOARDDIR RUNMODE [LOCAL]", "korva --dropfile PATH [--connect HOST:PORT]",
          "korva --check", "korva /NDX INDEX VOLUMELIST", "KORVA_COM1", "KORVA_DRIVE_C",
          "KORVA_LPT1", "KORVA_CLOCK", "KORVA_LOCAL_KEYS", "KORVA_CHARSET", "KORVA_SCREEN_DUMP",
          "KORVA_SZ_ESCAPE", "KORVA_RESTORE_LIMIT", "COMSPEC", "ZELDEBUG"})
      EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
  }
  Ended version = RunByHand({"--version"}, door, StandardError::File, 5000);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "korva 1.00\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(Files(root.path, {}) == before) << "something was written";
}

// "/NDX" ends with one line on standard output: the volumes read, the names
// indexed (the index's records) and the names on several volumes.
TEST_F(SysopLog, TheIndexBuildEndsWithItsSummaryLine) {
  Ended ended = RunByHand({"/NDX", door + "/korva.ndx", door + "/volumes.lst"}, door);
  ASSERT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.exitCode, 0);
  long names = static_cast<long>(ReadWholeFile(door + "/korva.ndx").size() / 98);
  int volumes = CountOf(ReadWholeFile(door + "/volumes.lst"), "\n") / 2;
  ASSERT_GT(names, 0);
  std::string start =
      std::to_string(volumes) + " volumes read, " + std::to_string(names) + " names indexed, ";
  EXPECT_TRUE(ended.out.starts_with(start)) << ended.out;
  EXPECT_TRUE(ended.out.ends_with(" names held by several volumes\n")) << ended.out;
  EXPECT_EQ(CountOf(ended.out, "\n"), 1) << ended.out;
  EXPECT_EQ(ended.err, "");

  // A build that fails says so on standard error, with no summary, and,
  // being the sysop's own run and no call, leaves no korva.log.
  Ended failed = RunByHand({"/NDX", door + "/korva.ndx", door + "/no-such.lst"}, door);
  ASSERT_FALSE(failed.timedOut);
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("no-such.lst"), std::string::npos) << failed.err;
  EXPECT_FALSE(PathExists(door + "/korva.log"));
}

// A board that starts the door with standard error closed: the first
// descriptor the door opens would take its number, here the connection to
// the caller, and what goes to standard error (the door's notices, a
// program's own) would reach the caller. The null device holds the place.
TEST_F(SysopLog, AClosedStandardErrorIsHeldByTheNullDevice) {
  int portNumber = 0;
  int listener = ListenOnLoopback(portNumber);
  ASSERT_GE(listener, 0);
  std::string port = std::to_string(portNumber);
  std::string binary = KorvaBinary(), drop = dropFolder + "/door32.sys";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(door.c_str()) != 0) _exit(120);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    close(2);
    execl(binary.c_str(), binary.c_str(), "--dropfile", drop.c_str(), "--connect",
          ("127.0.0.1:" + port).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 20000), 1);
  int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(caller, 0);
  std::string seen;
  for (long long end = MonotonicMs() + 20000;
       seen.find("Selection: ") == std::string::npos && MonotonicMs() < end;) {
    pollfd in{caller, POLLIN, 0};
    if (poll(&in, 1, 100) != 1) continue;
    char buffer[4096];
    ssize_t n = read(caller, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_NE(seen.find("Selection: "), std::string::npos);
  char target[256] = {};
  ssize_t length =
      readlink(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), target, sizeof target - 1);
  EXPECT_EQ(std::string(target, length > 0 ? static_cast<size_t>(length) : 0), "/dev/null");
  close(caller);
  int status = 0;
  for (long long end = MonotonicMs() + 20000; waitpid(pid, &status, WNOHANG) != pid;) {
    if (MonotonicMs() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the door did not end";
      break;
    }
    usleep(10000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(ReadWholeFile(door + "/korva.log").find("call ended: the caller's line closed"),
            std::string::npos);
}

}  // namespace
