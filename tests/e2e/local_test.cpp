// Local runs of the real door (the sysop at the node, no caller line) and the
// ways a start-up or a call can fail, checked on the screen dump, the board's
// files written back and the exit code.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e/caller_terminal.h"
#include "e2e/local_door.h"
#include "e2e/remote_call.h"
#include "e2e/scripted_caller.h"

namespace {

constexpr char Clock[] = "KORVA_CLOCK=2026-03-15 10:00:00x60";
constexpr int UserSize = 400;

class LocalCall : public BoardTest {
 protected:

  // The door run from its folder as the board starts it for a local test.
  DoorProcess Run(std::vector<std::string> args, const std::string& keys = "",
                  std::vector<std::string> env = {}) {
    env.push_back(Clock);
    env.push_back("KORVA_SCREEN_DUMP=" + Door("screen.dump"));
    DoorOptions options;
    options.args = std::move(args);
    options.folder = root.path + "/door";
    options.env = env;
    options.keys = keys;
    DoorProcess door = RunDoor(options);
    EXPECT_FALSE(door.timedOut) << "the door hung";
    EXPECT_EQ(door.signal, 0) << "the door crashed";
    std::string out = ReadWholeFile(door.stderrPath);
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    dump = ReadScreenDump(Door("screen.dump"));
    return door;
  }

  std::vector<std::string> LocalArgs(char runMode = '-') {
    return {"korva.cfg", root.path + "/pcb", std::string(1, runMode), "LOCAL"};
  }

  std::string ErrorFile() { return ReadWholeFile(Door("$door.err")); }

  ScreenDump dump;
};

TEST_F(LocalCall, QuitAtTheMenuHandsTheBoardBackItsFiles) {
  MakeBoard({"conference=45", "last_conference=45"});
  DoorProcess door = Run(LocalArgs(), "xQ", {"ZELDEBUG=ON"});
  EXPECT_EQ(door.exitCode, 0);
  EXPECT_FALSE(PathExists(Door("sales.sys")));
  EXPECT_FALSE(PathExists(Door("sales.dat")));
  EXPECT_FALSE(PathExists(Door("$door.err")));
  EXPECT_FALSE(PathExists(Pcb("CALLER")));  // a local run logs nothing

  // A local run leaves PCBOARD.SYS alone; the caller's record comes back with
  // only the conference rule applied (conference 45 is above 39).
  EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
  std::string users = ReadWholeFile(Pcb("USERS"));
  ASSERT_EQ(users.size(), originalUsers.size());
  std::string expected = originalUsers;
  expected[UserSize + 192] = 0;
  EXPECT_EQ(users, expected);

  // Everything the door displayed is in the debug log; replayed on a screen it
  // ends on the closing line.
  CallerTerminal screen;
  screen.Feed(ReadWholeFile(Door("DEBUG.OUT")));
  EXPECT_EQ(screen.RowText(20), " Returning to Korva Demo Board.....") << screen.ScreenText();
  EXPECT_EQ(screen.Attr(2, 20), 0x0E);
  EXPECT_EQ(screen.FindRow("Returning to"), 20);
  EXPECT_NE(screen.Log().find("F)\x1b"), std::string::npos);
}

TEST_F(LocalCall, MenuLayoutOnTheSysopScreen) {
  // No key at all: the keyboard time-out (one minute, a second of real time)
  // ends the run with the menu still on the screen. Its notice scrolls the
  // window (rows 1-23) up by one row, so every menu row shows one higher.
  MakeBoard({"kbd_timeout=1"});
  DoorProcess door = Run(LocalArgs());
  EXPECT_EQ(door.exitCode, 0);
  ASSERT_TRUE(dump.valid);
  const int shift = 1;
  struct Row {
    const char* key;
    const char* label;
    int row;
  } rows[] = {{"F)", "iles Menu", 15}, {"D)", "ownload file(s)", 16}, {"T)", "ext Search", 17},
              {"R)", "equest a Volume", 18}, {"Q)", "uit", 19}};
  for (const Row& r : rows) {
    int row = r.row - shift;
    EXPECT_EQ(dump.Text(6, row, 2), r.key) << dump.All();
    EXPECT_EQ(dump.Attr(6, row), 0x0F);
    EXPECT_EQ(dump.Attr(7, row), 0x0F);
    EXPECT_EQ(dump.Row(row).substr(7), r.label);
    EXPECT_EQ(dump.Attr(8, row), 0x0B);
  }
  EXPECT_EQ(dump.Text(6, 22 - shift, 11), "Selection: ");
  EXPECT_EQ(dump.Attr(6, 22 - shift), 0x0E);
  // The title centred in 79 columns: 23 blanks, then the text.
  EXPECT_EQ(dump.Text(24, 23 - shift, 32), "The On-Line Korva Door Ver. 1.0.");
  EXPECT_EQ(dump.Attr(24, 23 - shift), 0x08);
  EXPECT_EQ(dump.Attr(55, 23 - shift), 0x08);
  EXPECT_EQ(dump.Row(23 - shift).substr(0, 22), "Keyboard Time Expired!");
  // The sysop's status lines stay below the window.
  EXPECT_NE(dump.Row(24).find("JOHN DOE"), std::string::npos);
  EXPECT_EQ(dump.Attr(1, 24), 0x70);
  EXPECT_NE(ReadWholeFile(Pcb("CALLER")).find("      Keyboard Time Expired!"), std::string::npos);
}

// The sample screens the repository ships fit around what the door draws:
// the menu screen's box ends above the menu rows, and nothing of it is drawn
// over them.
TEST_F(LocalCall, TheSampleMenuScreenFitsAboveTheMenu) {
  MakeBoard({"kbd_timeout=1"});
  for (const char* name : {"menu.scr", "request.scr", "download.scr"})
    WriteWholeFile(Door(name), ReadWholeFile(KorvaSourceDir() + "/screens/" + name));
  DoorProcess door = Run(LocalArgs());
  EXPECT_EQ(door.exitCode, 0);
  ASSERT_TRUE(dump.valid);
  // The keyboard time-out's notice scrolls the window up by one row.
  int title = -1, bottom = -1;
  for (int row = 1; row <= 23; ++row) {
    if (dump.Row(row).find("K O R V A   T A P E   L I B R A R Y") != std::string::npos) title = row;
    if (dump.Row(row).find("\xC8\xCD\xCD") != std::string::npos) bottom = row;
  }
  EXPECT_GT(title, 0) << dump.All();
  EXPECT_GT(bottom, title) << dump.All();
  EXPECT_LT(bottom, 14) << dump.All();
  EXPECT_EQ(dump.Attr(5, title), 0x0E);  // bright yellow on black
  EXPECT_EQ(dump.Row(14), "     F)iles Menu");
  EXPECT_EQ(dump.Row(18), "     Q)uit");
}

// Started with no parameters (by hand, not by a board): the usage on standard
// error at once, exit code 2, no error file and no screen brought up.
TEST_F(LocalCall, NoParametersShowsTheUsageAndEnds) {
  MakeBoard();
  DoorProcess door = Run({});
  EXPECT_EQ(door.exitCode, 2);
  EXPECT_NE(ReadWholeFile(door.stderrPath).find("korva KORVA.CFG BOARDDIR RUNMODE [LOCAL]"),
            std::string::npos);
  EXPECT_FALSE(PathExists(Door("$door.err")));
  EXPECT_FALSE(PathExists(Door("korva.log")));
  EXPECT_FALSE(dump.valid);
}

TEST_F(LocalCall, NoCallerInPcbSysEndsQuietly) {
  struct Case {
    char runMode;
    bool batDeleted;
  } cases[] = {{'-', true}, {'N', true}, {'R', true}, {'G', false}, {'X', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.runMode);
    MakeBoard({"no_caller=1"});
    WriteWholeFile(Pcb("$DOOR.BAT"), "korva korva.cfg\r\n");
    DoorProcess door = Run(LocalArgs(c.runMode));
    EXPECT_EQ(door.exitCode, 0);
    EXPECT_EQ(PathExists(Pcb("$DOOR.BAT")), !c.batDeleted);
    EXPECT_GT(dump.FindRow("User not logged in or Invalid PCBOARD.SYS!"), 0) << dump.All();
    EXPECT_GT(dump.FindRow("a board clears it when a call ends"), 0) << dump.All();
    EXPECT_NE(ReadWholeFile(door.stderrPath).find("User not logged in or Invalid PCBOARD.SYS!\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
    EXPECT_FALSE(PathExists(Door("$door.err")));
    EXPECT_FALSE(PathExists(Door("sales.sys")));
    EXPECT_FALSE(PathExists(Door("sales.dat")));
  }
}

// A working copy of a board file that cannot be written whole (a full disk;
// here a file-size limit of 512 bytes, which PCBOARD.DAT's copy passes) ends
// the start with a line naming the copy and the free space: the board's own
// file is not blamed, and nothing is left behind.
TEST_F(LocalCall, AWorkingCopyThatCannotBeWrittenWholeEndsTheStart) {
  MakeBoard({});
  ASSERT_GT(ReadWholeFile(Pcb("PCBOARD.DAT")).size(), 512u);
  std::string real = KorvaBinary();
  std::string limited = root.path + "/limited.sh";
  // Only the door runs under the limit; its output goes through a pipe.
  WriteWholeFile(limited, "#!/bin/sh\n{ ( ulimit -f 1; trap '' XFSZ; exec '" + real +
                              "' \"$@\" ); echo $? > '" + root.path +
                              "/rc'; } 2>&1 | cat\nexit $(cat '" + root.path + "/rc')\n");
  chmod(limited.c_str(), 0755);
  const char* before = getenv("KORVA_BINARY");
  std::string kept = before != nullptr ? before : "";
  setenv("KORVA_BINARY", limited.c_str(), 1);
  DoorProcess door = Run(LocalArgs());
  if (before != nullptr)
    setenv("KORVA_BINARY", kept.c_str(), 1);
  else
    unsetenv("KORVA_BINARY");
  EXPECT_EQ(door.exitCode, 1);
  std::string said = ReadWholeFile(door.stderrPath);
  EXPECT_NE(said.find("cannot write the working copy " + Door("sales.dat") + " whole ("),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(" bytes free in " + root.path + "/door)"), std::string::npos) << said;
  EXPECT_EQ(said.find("PCBOARD.SYS"), std::string::npos) << said;
  EXPECT_FALSE(PathExists(Door("sales.sys")));
  EXPECT_FALSE(PathExists(Door("sales.dat")));
  EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
}

TEST_F(LocalCall, BrokenBoardFilesEndWithAnErrorNotACrash) {
  struct Case {
    std::vector<std::string> settings;
    bool removeUsers;
    int exitCode;
    std::string shown;  // on the screen, and in "$door.err" for fatal errors
  } cases[] = {
      {{"sys_size=60"}, false, 0, "User not logged in or Invalid PCBOARD.SYS!"},
      {{"sys_size=0"}, false, 0, "User not logged in or Invalid PCBOARD.SYS!"},
      {{"dat_lines=20"}, false, 99, "Error reading USER record"},
      {{"users=1", "record=2"}, false, 99, "Error: Error reading USER record"},
      {{"record=9"}, false, 99, "Error: Error reading USER record"},
      {{}, true, 99, "Error: Can't open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    MakeBoard(c.settings);
    std::remove(Door("$door.err").c_str());
    if (c.removeUsers) std::remove(Pcb("USERS").c_str());
    DoorProcess door = Run(LocalArgs());
    EXPECT_EQ(door.exitCode, c.exitCode);
    EXPECT_GT(dump.FindRow(c.shown), 0) << dump.All();
    if (c.exitCode == 99) {
      EXPECT_NE(ErrorFile().find(c.shown), std::string::npos) << ErrorFile();
    }
    if (c.removeUsers) {
      EXPECT_NE(ErrorFile().find("Can't open: " + Pcb("USERS")), std::string::npos);
    }
    EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
  }
}

TEST_F(LocalCall, MissingConfigurationEndsWithItsErrorNumber) {
  MakeBoard();
  std::remove(Door("korva.cfg").c_str());
  DoorProcess door = Run(LocalArgs());
  EXPECT_EQ(door.exitCode, 2);
  EXPECT_NE(ReadWholeFile(door.stderrPath).find("Runtime error 2\ndoor configuration korva.cfg: no such file\n"),
            std::string::npos)
      << ReadWholeFile(door.stderrPath);
  EXPECT_FALSE(PathExists(Door("sales.sys")));
  EXPECT_FALSE(PathExists(Door("sales.dat")));
  EXPECT_FALSE(PathExists(Door("$door.err")));
  EXPECT_NE(ReadWholeFile(Door("korva.log"))
                .find("refused: runtime error 2: door configuration korva.cfg: no such file\n"),
            std::string::npos)
      << ReadWholeFile(Door("korva.log"));
}

// A korva.cfg that is a FIFO would hold the door until something wrote to
// it: it is refused at once, as a file that cannot be opened.
TEST_F(LocalCall, AConfigurationThatIsAFifoEndsTheStart) {
  MakeBoard();
  std::remove(Door("korva.cfg").c_str());
  ASSERT_EQ(mkfifo(Door("korva.cfg").c_str(), 0600), 0);
  DoorProcess door = Run(LocalArgs());
  EXPECT_EQ(door.exitCode, 5);
  std::string said = ReadWholeFile(door.stderrPath);
  EXPECT_NE(said.find("Runtime error 5\ndoor configuration korva.cfg: access denied\n"),
            std::string::npos)
      << said;
  EXPECT_FALSE(PathExists(Door("sales.sys")));
}

// Set-up mistakes a sysop makes: the caller sees the run-time error as it
// always was; "$door.err", the console and standard error also name the file,
// what the door was doing with it and the line that named it.
TEST_F(LocalCall, SetUpMistakesNameTheFileAndTheLine) {
  struct Case {
    const char* name;
    std::string keys;
    std::function<void()> mistake;
    std::string fileLine;
  } cases[] = {
      {"missing volume list", "F1\r", [&] { std::remove(Door("volumes.lst").c_str()); },
       "korva.cfg line 10: volume list " + Door("volumes.lst") + ": no such file"},
      {"missing index", "DTOOLS1.ZIP\r", [] {},
       "korva.cfg line 6: volume index " + Door("korva.ndx") + ": no such file"},
      {"line 4 naming another folder", "R1\r",
       [&] {
         std::string cfg = ReadWholeFile(Door("korva.cfg"));
         std::string folder = root.path + "/door";
         size_t at = cfg.find("\r\n" + folder + "\r\n");
         ASSERT_NE(at, std::string::npos);
         cfg.replace(at + 2, folder.size(), root.path + "/node2");
         WriteWholeFile(Door("korva.cfg"), cfg);
         mkdir((root.path + "/node2").c_str(), 0755);
       },
       "korva.cfg line 4: copy of PCBOARD.DAT " + Door("sales.dat") + ": no such file"},
      {"missing list of a volume's own view", "R/V1\r1\r", [&] { std::remove(Door("views/VOL001.LST").c_str()); },
       "korva.cfg line 17: volume list " + Door("views/VOL001.LST") + ": no such file"},
      {"missing listing in a search", "Ttools\r", [&] { std::remove(Door("lists/VOL002.LST").c_str()); },
       "volume list " + Door("volumes.lst") + " line 4: listing " + Door("lists/VOL002.LST") + ": no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBoard();
    for (const char* left : {"$door.err", "sales.sys", "sales.dat"}) std::remove(Door(left).c_str());
    c.mistake();
    DoorProcess door = Run(LocalArgs(), c.keys);
    EXPECT_EQ(door.exitCode, 99);
    std::string errors = ErrorFile();
    EXPECT_EQ(errors, "03-15-26 10:00 KORVA 1.00 3.0 of 06-02-89\r\n Runtime error: 2 PC=0000:0000\r\n " +
                          c.fileLine + "\r\n");
    std::string err = ReadWholeFile(door.stderrPath);
    EXPECT_NE(err.find(" Runtime error: 2 PC=0000:0000\n " + c.fileLine + "\n"), std::string::npos) << err;
    EXPECT_GT(dump.FindRow("Runtime error: 2 PC=0000:0000"), 0) << dump.All();
    EXPECT_GT(dump.FindRow(c.fileLine.substr(0, 60)), 0) << dump.All();
    // A local call shows the sysop no "Fatal Error!" line.
    EXPECT_EQ(dump.FindRow("Fatal Error!"), 0);
  }
}

TEST_F(LocalCall, CallEndedWhileOpenLogsOffAndClearsPcbSys) {
  MakeBoard({"connect=19200", "logon=09:30", "timelimit=60", "credit=5", "date_last_on=260314",
             "time_last_on=08:00", "minutes_today=10", "conference=45", "last_conference=45"});
  RemoteLine line = OpenCallerLine(LineKind::Fd);
  ASSERT_TRUE(line.caller);
  DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, root.path + "/door",
                          {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-15 10:00:00"}, line);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(line.caller->WaitFor("Selection: ", 20000)) << line.caller->Received();
  line.caller->Close();
  WaitDoor(run, 20000);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);

  auto record = [](std::string text) {
    text.resize(62, ' ');
    return text + "\r\n";
  };
  EXPECT_EQ(ReadWholeFile(Pcb("CALLER")),
            record("      Minutes Used: 30") + record("03-15-26 (10:00)  JOHN DOE Off Abnormally") +
                record(std::string(62, '*')));

  std::string sys = ReadWholeFile(Pcb("PCBOARD.SYS"));
  ASSERT_EQ(sys.size(), 128u);
  EXPECT_EQ(sys.substr(0, 9), originalSys.substr(0, 9));
  EXPECT_EQ(sys.substr(9), std::string(119, ' '));

  // The caller's record changes in the log-off fields only: date and time last
  // on, the day's minutes (a new day: 30 used less 5 of credit), the conference.
  std::string users = ReadWholeFile(Pcb("USERS"));
  ASSERT_EQ(users.size(), originalUsers.size());
  std::string expected = originalUsers;
  expected.replace(UserSize + 87, 6, "260315");
  expected.replace(UserSize + 93, 5, "09:30");
  expected[UserSize + 183] = 25;
  expected[UserSize + 184] = 0;
  expected[UserSize + 192] = 0;
  EXPECT_EQ(users, expected);

  // The board starts the door again on the cleared PCBOARD.SYS: the door says
  // why on standard error and leaves no working copies behind.
  RemoteLine again = OpenCallerLine(LineKind::Fd);
  ASSERT_TRUE(again.caller);
  run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, root.path + "/door",
                  {"KORVA_COM1=" + again.comSetting, "KORVA_CLOCK=2026-03-15 10:00:00"}, again);
  WaitDoor(run, 20000, again.caller.get());
  EXPECT_EQ(run.exitCode, 0);
  std::string err = ReadWholeFile(Door("door.stderr"));
  EXPECT_NE(err.find("User not logged in or Invalid PCBOARD.SYS!\nPCBOARD.SYS as copied to " + Door("sales.sys") +
                     " names no caller (a board clears it when a call ends)\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(PathExists(Door("sales.sys")));
  EXPECT_FALSE(PathExists(Door("sales.dat")));
  EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), sys);
}

TEST_F(LocalCall, CrashSignalEndsThroughTheRunTimeErrorReport) {
  struct Case {
    int signal;
    const char* text;
  } cases[] = {{SIGSEGV, "Runtime error: 216 PC=0000:0000"}, {SIGFPE, "Runtime error: 200 PC=0000:0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MakeBoard({"connect=19200", "logon=09:30", "timelimit=60"});
    std::remove(Door("$door.err").c_str());
    // The sysop's keyboard is a FIFO held open here: a key ends the report's
    // fifteen-second pause once the report is out.
    std::string keys = Door("keys.fifo");
    ASSERT_EQ(mkfifo(keys.c_str(), 0600), 0);
    RemoteLine line = OpenCallerLine(LineKind::Fd);
    ASSERT_TRUE(line.caller);
    // A clock at normal speed keeps the waiting door idle in poll(), where the
    // signal finds it.
    DoorRun run = StartDoor(KorvaBinary(), {"korva.cfg", root.path + "/pcb", "-"}, root.path + "/door",
                            {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=2026-03-15 10:00:00",
                             "KORVA_LOCAL_KEYS=" + keys},
                            line);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(line.caller->WaitFor("Selection: ", 20000)) << line.caller->Received();
    int keyboard = open(keys.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(keyboard, 0);
    line.caller->ReadFor(200);
    kill(run.pid, c.signal);
    EXPECT_TRUE(line.caller->WaitFor("Fatal Error!  Returning to system...", 20000))
        << line.caller->Received();
    // A key typed while the report still writes is taken as typed ahead, so
    // one is typed every 200 ms until the door has ended (or closed its
    // keyboard on the way out).
    for (long long end = MonotonicMs() + 20000; !DoorEnded(run) && MonotonicMs() < end;) {
      if (write(keyboard, "x", 1) != 1) break;
      line.caller->ReadFor(200);
    }
    WaitDoor(run, 20000, line.caller.get());
    close(keyboard);
    std::remove(keys.c_str());
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_EQ(ErrorFile(), std::string("03-15-26 10:00 KORVA 1.00 3.0 of 06-02-89\r\n ") + c.text + "\r\n");
    // The board's files are not written back after a fatal error.
    EXPECT_EQ(ReadWholeFile(Pcb("PCBOARD.SYS")), originalSys);
    EXPECT_EQ(ReadWholeFile(Pcb("USERS")), originalUsers);
  }
}

}  // namespace
