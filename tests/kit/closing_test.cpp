/*
 * Exercises the door's closing path: LogLine appending fixed 64-byte records to the caller log,
 * LogOff adding the call's minutes to the user record, the exit handler turning run-time errors,
 * crash signals and memory exhaustion into a "$door.err" report with exit code 99, and CloseDoor
 * writing PCBOARD.SYS, USERS and the log according to how the call ended. The fixture gives each
 * test a blank PcbSys, a caller name and a log path in the test directory, and LogRecords splits
 * the log back into 62-character texts while checking each CRLF.
 */
#include <signal.h>

#include <cstring>
#include <new>

#include "callerio/output.h"
#include "common/door_test.h"
#include "common/fake_line.h"
#include "drivers/serial.h"
#include "kit/boardfiles.h"
#include "kit/closing.h"
#include "kit/door_state.h"
#include "platform/clock.h"
#include "support/runtime.h"

namespace {

class ClosingTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    door.PcbSys.fill(' ');
    // These first eight bytes are what CloseDoorWritesTheBoardFilesByHowTheCallEnded expects to
    // survive clearing.
    std::memcpy(door.PcbSys.data(), "-1 0 0-1", 8);
    door.Board.CallerLogPath = dir + "/CALLER";
    door.FullName = "JOHN DOE";
    door.FirstName = "JOHN";
  }
  // The caller log as its 64-byte records, without the line ends.
  std::vector<std::string> LogRecords() {
    std::string log = ReadFile("CALLER");
    std::vector<std::string> records;
    // A trailing partial record is not returned, but the size check below fails for it.
    for (size_t i = 0; i + 64 <= log.size(); i += 64) {
      EXPECT_EQ(log.substr(i + 62, 2), "\r\n");
      records.push_back(log.substr(i, 62));
    }
    EXPECT_EQ(log.size() % 64, 0u);
    return records;
  }
  void Logon(const char* hhmm, int minutes) {
    // LogonTime is "hh:mm" text and LogonMinutes the same moment as minutes since midnight;
    // callers pass matching pairs such as "09:30" and 570.
    std::memcpy(door.PcbSys.data() + pcbsys::LogonTime, hhmm, 5);
    SetInt16(door.PcbSys.data(), pcbsys::LogonMinutes, static_cast<int16_t>(minutes));
  }
};

std::string Padded(const std::string& text) {
  std::string line = text;
  // Pads or cuts to the 62 text characters that a record holds before its CRLF.
  line.resize(62, ' ');
  return line;
}

TEST_F(ClosingTest, LogLineWritesFixedRecordsOverAnEndMark) {
  // The log ends in a Ctrl-Z after one record; new records overwrite that mark, so the file stays
  // a whole number of 64-byte records.
  WriteFile("CALLER", Padded("old record") + "\r\n\x1A");
  LogLine("short");
  // A 70-character line is cut to 62 rather than spilling into a second record.
  LogLine(std::string(70, 'x'));
  // With false, ShowMessage still logs the text, indented by six spaces.
  ShowMessage("not shown", false);
  auto records = LogRecords();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], Padded("old record"));
  EXPECT_EQ(records[1], Padded("short"));
  EXPECT_EQ(records[2], std::string(62, 'x'));
  EXPECT_EQ(records[3], Padded("      not shown"));
}

// Found by fuzzing: a Ctrl-Z in a name from a corrupt PCBOARD.SYS made the
// next record start inside this one.
TEST_F(ClosingTest, EndMarkInALogLineLeavesTheRecordsWhole) {
  // The Ctrl-Z is written as a space, so this record stays 62 characters and the next starts at
  // byte 64.
  LogLine("JOHN\x1A" "DOE Off Abnormally");
  LogLine(std::string(62, '*'));
  auto records = LogRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], Padded("JOHN DOE Off Abnormally"));
  EXPECT_EQ(records[1], std::string(62, '*'));
}

TEST_F(ClosingTest, NoCallerLogNameWritesNothing) {
  // With an empty CallerLogPath, LogLine does nothing and creates no file.
  door.Board.CallerLogPath.clear();
  LogLine("lost");
  EXPECT_FALSE(FileExists("CALLER"));
}

TEST_F(ClosingTest, PrinterGetsTheLogLinesWhenOn) {
  std::string printer = dir + "/printer.out";
  // KORVA_LPT1 sends printer port 1 to a file; a '-' in PcbSys's Printer byte turns printing on
  // and a space turns it off.
  setenv("KORVA_LPT1", printer.c_str(), 1);
  door.Board.PrinterPort = "1";
  door.PcbSys[pcbsys::Printer] = '-';
  // The escape sequence is dropped from the printed copy.
  LogLine("\x1b[1mPRINTED");
  door.PcbSys[pcbsys::Printer] = ' ';
  LogLine("NOT PRINTED");
  unsetenv("KORVA_LPT1");
  EXPECT_EQ(ReadFile("printer.out"), "    PRINTED\r\n");
}

TEST_F(ClosingTest, LogOffRecordLines) {
  struct Case {
    bool multiNode;
    char runMode;
    const char* record;
  } cases[] = {
      {false, '-', "03-15-26 (10:00)  JOHN DOE Off Abnormally"},
      {true, 'N', "03-15-26 (10:00) (2) JOHN DOE Off Abnormally"},
      {false, 'G', "03-15-26 (10:00)  JOHN DOE Off Automatically"},
  };
  // Multi-node inserts the node number as "(2)"; run mode 'G' logs "Automatically", '-' and 'N'
  // log "Abnormally".
  for (const Case& c : cases) {
    std::remove("CALLER");
    door.Board.MultiNode = c.multiNode;
    door.Board.NodeNumber = "2";
    door.RunMode = c.runMode;
    // Logged on at 09:30 with the clock at 10:00, so the first record reads "Minutes Used: 30".
    Logon("09:30", 570);
    LogOff();
    auto records = LogRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], Padded("      Minutes Used: 30"));
    EXPECT_EQ(records[1], Padded(c.record));
    EXPECT_EQ(records[2], std::string(62, '*'));
    // LogOff also sets CloseState to -77 and copies the logon time into TimeLastOn.
    EXPECT_EQ(door.CloseState, -77);
    EXPECT_EQ(GetText(door.UserRecord.data(), users::TimeLastOn, 5), "09:30");
  }
}

TEST_F(ClosingTest, LogOffAcrossMidnightCountsOnlyTheNewDay) {
  UseFakeClock(ClockTime{2026, 3, 16, 0, 20, 0, 0});
  Logon("23:50", 23 * 60 + 50);
  SetInt16(door.PcbSys.data(), pcbsys::TimeCredit, 5);
  std::memcpy(door.UserRecord.data() + users::DateLastOn, "260315", 6);
  SetInt16(door.UserRecord.data(), users::MinutesToday, 50);
  // Worked case: logon 23:50 with the clock at 00:20 is 30 minutes, 20 of them on the new day;
  // DateLastOn rolls forward and MinutesToday restarts at 20 minus the time credit of 5, giving 15
  // in place of 50.
  LogOff();
  EXPECT_EQ(LogRecords()[0], Padded("      Minutes Used: 30"));
  EXPECT_EQ(GetText(door.UserRecord.data(), users::DateLastOn, 6), "260316");
  EXPECT_EQ(GetInt16(door.UserRecord.data(), users::MinutesToday), 20 - 5);
}

TEST_F(ClosingTest, LogOffMarksSysopNextWhenTheBoardExitsAfterTheCall) {
  Logon("09:30", 570);
  door.Board.ExitAfterCall = true;
  LogOff();
  // With ExitAfterCall, LogOff marks SysopNext 'X', but a field already holding 'N' is kept.
  EXPECT_EQ(door.PcbSys[pcbsys::SysopNext], 'X');
  door.PcbSys[pcbsys::SysopNext] = 'N';
  LogOff();
  EXPECT_EQ(door.PcbSys[pcbsys::SysopNext], 'N');
}

using ClosingDeathTest = ClosingTest;

TEST_F(ClosingDeathTest, RunTimeErrorsAfterTheHandlerAreReported) {
  struct Case {
    int code;
    uint32_t address;
    const char* text;
  } cases[] = {
      {2, 0, "Runtime error: 2 PC=0000:0000"},
      {201, 0x12345, "Runtime error: 201 PC=1000:2345"},
      {216, 0x0a3f1c2e, "Runtime error: 216 PC=F000:1C2E"},
  };
  door.ProgramName = "KORVA 1.00";
  for (const Case& c : cases) {
    std::remove("$door.err");
    // Traced: 0x12345 shows as 1000:2345, the low 16 bits as offset and the bits above shifted
    // into the segment; 0x0a3f1c2e gives F000 since the segment keeps only 16 bits.
    EXPECT_EXIT(
        {
          InstallExitHandler();
          RunTimeError(c.code, c.address);
        },
        testing::ExitedWithCode(99), "");
    // The report is a header line naming the program, then the error indented one space; the
    // caller log gets the same text with a six-space indent.
    EXPECT_EQ(ReadFile("$door.err"),
              std::string("03-15-26 10:00 KORVA 1.00 3.0 of 06-02-89\r\n ") + c.text + "\r\n");
    EXPECT_EQ(LogRecords().back(), Padded(std::string("      ") + c.text));
  }
}

// A file error's report also names the file for the sysop: one more line in
// "$door.err" and on standard error; the caller and the log get the old text.
TEST_F(ClosingDeathTest, FileErrorReportNamesTheFile) {
  door.ProgramName = "KORVA 1.00";
  const char* fileLine = "korva.cfg line 10: volume list /srv/tape/VOLS.LST: no such file";
  // While the FileTask is in scope, an error adds its line naming the file to "$door.err" and
  // standard error.
  EXPECT_EXIT(
      {
        InstallExitHandler();
        FileTask task("volume list", "/srv/tape/VOLS.LST", "korva.cfg line 10");
        RunTimeError(2);
      },
      testing::ExitedWithCode(99),
      "Runtime error: 2 PC=0000:0000\n korva.cfg line 10: volume list /srv/tape/VOLS.LST: no such file\n");
  EXPECT_EQ(ReadFile("$door.err"), std::string("03-15-26 10:00 KORVA 1.00 3.0 of 06-02-89\r\n") +
                                       " Runtime error: 2 PC=0000:0000\r\n " + fileLine + "\r\n");
  EXPECT_EQ(LogRecords().back(), Padded("      Runtime error: 2 PC=0000:0000"));
}

TEST_F(ClosingDeathTest, CrashSignalsAndMemoryExhaustionEndWithTheReport) {
  struct Case {
    int signal;
    const char* text;
  } cases[] = {
      {SIGSEGV, "Runtime error: 216 PC=0000:0000"},
      {SIGBUS, "Runtime error: 216 PC=0000:0000"},
      {SIGFPE, "Runtime error: 200 PC=0000:0000"},
      {SIGILL, "Runtime error: 216 PC=0000:0000"},
      {0, "Runtime error: 203 PC=0000:0000"},  // the new-handler
  };
  // SIGSEGV, SIGBUS and SIGILL report 216, SIGFPE 200, and calling the installed new-handler 203;
  // every case exits with 99.
  for (const Case& c : cases) {
    std::remove("$door.err");
    EXPECT_EXIT(
        {
          InstallExitHandler();
          if (c.signal != 0)
            raise(c.signal);
          else
            std::get_new_handler()();
        },
        testing::ExitedWithCode(99), "");
    EXPECT_NE(ReadFile("$door.err").find(c.text), std::string::npos) << c.text;
  }
}

// A crash that stops the serial driver halfway through sending must not keep
// the report waiting for that send to finish.
TEST_F(ClosingDeathTest, CrashWhileSendingStillReports) {
  door.ProgramName = "KORVA 1.00";
  door.LocalMode = false;
  door.UseBiosComm = false;
  InstallComDriver(0);
  FakeLine* line = InstallFakeLine();
  // A write limit of 0 leaves the text queued; lifting the limit afterwards means only
  // TransmitBusy marks a send as under way.
  line->writeLimit = 0;
  DisplayText("queued for the caller");
  line->writeLimit = SIZE_MAX;
  door.TransmitBusy = true;  // where the crash struck
  EXPECT_EXIT(
      {
        InstallExitHandler();
        raise(SIGSEGV);
      },
      testing::ExitedWithCode(99), "");
  // The report must read exactly this, with nothing from the queued text and no wait on the
  // unfinished send.
  EXPECT_EQ(ReadFile("$door.err"), "03-15-26 10:00 KORVA 1.00 3.0 of 06-02-89\r\n Runtime error: 216 PC=0000:0000\r\n");
}

TEST_F(ClosingDeathTest, InterruptKeysAreIgnoredOnceTheHandlerIsIn) {
  // With the handler installed, SIGINT and SIGQUIT do not end the program, so ExitProgram's code 3
  // is what is seen.
  EXPECT_EXIT(
      {
        InstallExitHandler();
        raise(SIGINT);
        raise(SIGQUIT);
        ExitProgram(3);
      },
      testing::ExitedWithCode(3), "");
}

TEST_F(ClosingDeathTest, ErrorExitPrefixesTheText) {
  door.ProgramName = "Nimbra";
  // ErrorExit prefixes "Error: " and exits with 99; CantOpen reports door.DosFileName the same
  // way.
  EXPECT_EXIT(ErrorExit("Something broke"), testing::ExitedWithCode(99), "");
  EXPECT_EQ(ReadFile("$door.err"), "03-15-26 10:00 Nimbra 3.0 of 06-02-89\r\n Error: Something broke\r\n");
  door.DosFileName = "C:\\PCB\\USERS";
  EXPECT_EXIT(CantOpen(), testing::ExitedWithCode(99), "");
  EXPECT_NE(ReadFile("$door.err").find(" Error: Can't open: C:\\PCB\\USERS\r\n"), std::string::npos);
}

TEST_F(ClosingDeathTest, CloseDoorWritesTheBoardFilesByHowTheCallEnded) {
  struct Case {
    bool localRun;
    bool callEnded;
    bool sysWritten;
    bool sysCleared;
    size_t logRecords;
  } cases[] = {
      {true, false, false, false, 0},
      {false, false, true, false, 0},
      {false, true, true, true, 3},
  };
  std::string users(800, 'U');
  // A local run writes no PCBOARD.SYS and no log; a remote call still going writes PCBOARD.SYS
  // unchanged; an ended call writes it cleared and logs three records. In every case user record 2
  // is saved, record 1 is untouched and the exit code is 0.
  for (const Case& c : cases) {
    std::remove("PCBOARD.SYS");
    std::remove("CALLER");
    WriteFile("USERS", users);
    door.Board.UsersPath = dir + "/USERS";
    door.PcbSysPath = dir + "/PCBOARD.SYS";
    door.HostType = "1";
    door.LocalRun = c.localRun;
    door.CallEnded = c.callEnded;
    door.LocalMode = true;
    std::memcpy(door.PcbSys.data() + pcbsys::FullName, "JOHN DOE", 8);
    SetInt16(door.PcbSys.data(), pcbsys::UserRecordNumber, 2);
    Logon("09:30", 570);
    door.UserRecord.fill('R');
    EXPECT_EXIT(CloseDoor(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(FileExists("PCBOARD.SYS"), c.sysWritten);
    if (c.sysWritten) {
      std::string sys = ReadFile("PCBOARD.SYS");
      ASSERT_EQ(sys.size(), 128u);
      // Clearing blanks the full name at offset 84 but keeps the first eight bytes.
      EXPECT_EQ(sys.substr(84, 8) == "JOHN DOE", !c.sysCleared);
      EXPECT_EQ(sys.substr(0, 8), "-1 0 0-1");
    }
    EXPECT_EQ(ReadFile("USERS").substr(0, 400), std::string(400, 'U'));
    EXPECT_EQ(ReadFile("USERS")[400], 'R');
    EXPECT_EQ(LogRecords().size(), c.logRecords);
  }
}

}  // namespace
