#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/download.h"
#include "app/library_call.h"
#include "app/retrieve.h"
#include "app/volindex.h"
#include "kit/door_state.h"

namespace {

std::string IndexBytes(const std::string& name, const std::string& volume, const std::string& dir) {
  std::string r(IndexRecordSize, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[13] = static_cast<char>(volume.size());
  r.replace(14, volume.size(), volume);
  r[17] = static_cast<char>(dir.size());
  r.replace(18, dir.size(), dir);
  return r;
}

std::string NumberedLines(int count, int errorAt, const std::string& error) {
  std::string text;
  for (int n = 1; n <= count; n++) text += (n == errorAt ? error : "out line " + std::to_string(n)) + "\r\n";
  return text;
}

// A board folder with an index of three files on volume 001, a tape program
// that logs its command, prints output.txt and copies the file from tape/
// into the restore folder, a command interpreter stand-in that logs the
// transfer commands, and a port line of COM2.
class DownloadTest : public LibraryCallTest {
 protected:
  void SetUp() override {
    LibraryCallTest::SetUp();
    WriteFile("KORVA.NDX", IndexBytes("A.ZIP", "001", "/vol") + IndexBytes("B.ZIP", "001", "/vol") +
                               IndexBytes("C.ZIP", "001", "/vol/"));
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) WriteFile(std::string("tape/") + name, name);
    WriteFile("tape.sh",
              "echo \"$@\" >> tape.log\n"
              "cat output.txt\n"
              "name=${2##*/}\n"
              "[ -f \"tape/$name\" ] && cp \"tape/$name\" \"$3\"\n"
              "exit 0\n");
    WriteFile("output.txt", NumberedLines(30, 0, ""));
    WriteFile("restore/OTHER.ZIP", "not restored in this visit");
    // A batch command's list file is logged after the command.
    WriteFile("dszlog.sh", "#!/bin/sh\ncase \"$2\" in DSZ*) printf '%s\\n' \"$2\" >> dsz.log\n"
                           "  list=${2##* @}; [ \"$list\" != \"$2\" ] && tr -d '\\r' < \"$list\" >> dsz.log ;;\n"
                           "*) exec /bin/sh -c \"$2\" ;; esac\n");
    chmod((dir + "/dszlog.sh").c_str(), 0755);
    SetPortLine("COM2");
    door.Config.IndexFile = "KORVA.NDX";
    door.Config.TapeCommand = "sh tape.sh";
    door.Config.RestoreDir = "./restore";
  }
  void SetPortLine(const std::string& port) {
    std::string dat;
    for (int n = 1; n <= 60; n++) dat += (n == 52 ? port : "0") + "\r\n";
    WriteFile("sales.dat", dat);
  }
  // Transfers are logged instead of run; other commands run as usual.
  void LogTransfers() { door.ComSpec = dir + "/dszlog.sh"; }
  std::vector<std::string> Logged(const std::string& name) {
    std::vector<std::string> lines;
    std::string text = FileExists(name) ? ReadFile(name) : "";
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }
};

TEST_F(DownloadTest, FlagListNamesEndAtEveryBlank) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(FlagListNames(""), Names{});
  EXPECT_EQ(FlagListNames("A.ZIP B.ZIP"), (Names{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(FlagListNames("A.ZIP  B.ZIP"), (Names{"A.ZIP", "", "B.ZIP"}));
  EXPECT_EQ(FlagListNames("VERYLONGNAME.ZIP"), Names{"VERYLONGNAME"});
}

TEST_F(DownloadTest, RestoreCommandLine) {
  door.Config.TapeCommand = "C:\\TOOLS\\TBU";
  door.Config.RestoreDir = "D:\\RESTORE\\";
  EXPECT_EQ(RestoreCommand({"ABC.ZIP", "007", "C:\\DATA"}, "ABC.ZIP"),
            "C:\\TOOLS\\TBU RESTORE C:\\DATA\\ABC.ZIP D:\\RESTORE\\ /O /V=007 /B=\"KORVASTR.@@@\" > KORVASTR.XXX");
  door.Config.RestoreDir = "/srv/restore/";
  EXPECT_EQ(RestoreCommand({"ABC.ZIP", "7", "/tapes/vol7/"}, "ABC.ZIP"),
            "C:\\TOOLS\\TBU RESTORE /tapes/vol7/ABC.ZIP /srv/restore/ /O /V=7 /B=\"KORVASTR.@@@\" > KORVASTR.XXX");
}

// What the tape program's output makes of a restore.
TEST_F(DownloadTest, RestoreOutputs) {
  struct Case {
    const char* what;
    std::string output;
    std::string tape;  // the tape command
    bool restored;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"error on line 3", NumberedLines(20, 3, "Error: volume not mounted"), "sh tape.sh", false,
       {"Error: volume not mounted", "Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"}},
      {"error first on line 18", NumberedLines(20, 18, "ERROR: late"), "sh tape.sh", true,
       {"out line 17", "ERROR: late"}, {"Please Notify SysOp"}},
      {"30 lines", NumberedLines(30, 0, ""), "sh tape.sh", true,
       {"out line 17", "out line 21", "out line 25"}, {"out line 16", "out line 26"}},
      {"tape program missing", "", "no-such-tape-program", false,
       {"Please Notify SysOp that the file A.ZIP does not exist."}, {"out line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line->output.clear();
    std::remove("restore/A.ZIP");
    WriteFile("output.txt", c.output);
    // An earlier run's output that would pass for a success.
    WriteFile("KORVASTR.XXX", NumberedLines(30, 0, ""));
    WriteFile("KORVASTR.@@@", "");
    door.Config.TapeCommand = c.tape;
    LogTransfers();
    line->input = c.restored ? "A.ZIP\r\r9" : "A.ZIP\r";
    RetrieveFiles();
    std::string sent = Sent();
    for (const std::string& text : c.shown) EXPECT_NE(sent.find(text), std::string::npos) << text;
    for (const std::string& text : c.hidden) EXPECT_EQ(sent.find(text), std::string::npos) << text;
    EXPECT_EQ(sent.find("Press (Enter) to continue:") != std::string::npos, c.restored);
    EXPECT_EQ(sent.find("Select Your Protocol:") != std::string::npos, c.restored);
    // The batch list is removed only after a success; the restored file goes with the download.
    EXPECT_EQ(FileExists("KORVASTR.@@@"), !c.restored);
    if (c.restored) {
      EXPECT_FALSE(FileExists("restore/A.ZIP"));
    }
    EXPECT_TRUE(door.FlagList.empty());
  }
}

TEST_F(DownloadTest, TwoBlanksGiveAnEmptyNameNotFound) {
  LogTransfers();
  line->input = "A.ZIP  B.ZIP\r\r9";
  RetrieveFiles();
  std::string sent = Sent();
  EXPECT_NE(sent.find("() not found on disk!"), std::string::npos);
  EXPECT_EQ(Logged("tape.log").size(), 2u);
}

TEST_F(DownloadTest, EmptyAnswerOrQuitRestoresNothing) {
  for (const char* typed : {"\r", "/Q\r"}) {
    SCOPED_TRACE(typed);
    door.FlagList = std::string(typed) == "\r" ? "" : "A.ZIP";
    line->output.clear();
    line->input = typed;
    RetrieveFiles();
    std::string sent = Sent();
    EXPECT_EQ(sent.find("Retrieving"), std::string::npos);
    EXPECT_EQ(sent.find("Press (Enter)"), std::string::npos);
    EXPECT_FALSE(FileExists("tape.log"));
    EXPECT_TRUE(door.FlagList.empty());
  }
}

// Names a caller typed that are not plain file names reach neither the index,
// the tape program, a transfer nor a deletion.
TEST_F(DownloadTest, UnsafeNamesAreNotFound) {
  WriteFile("USERS", "the board's users");
  WriteFile("PCB/USERS", "the board's users");
  WriteFile("-RF", "a file named like an option");
  const char* names[] = {"..\\..\\PCB\\USERS", "A;RM", "-RF", "$NAME$", "/ETC/PASSWD", "..\\USERS"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    line->output.clear();
    line->input = std::string(name) + "\r";
    RetrieveFiles();
    std::string shown = std::string(name).substr(0, 12);
    EXPECT_NE(Sent().find("(" + shown + ") not found on disk!"), std::string::npos);
    EXPECT_FALSE(FileExists("tape.log"));
  }
  // Beside a good name, with every protocol: only the restored file is sent and deleted.
  LogTransfers();
  for (char key = '1'; key <= '9'; key++) {
    SCOPED_TRACE(key);
    line->input = std::string("..\\USERS A.ZIP\r\r") + key;
    RetrieveFiles();
    EXPECT_FALSE(FileExists("restore/A.ZIP"));
  }
  for (const std::string& command : Logged("dsz.log")) EXPECT_EQ(command.find("USERS"), std::string::npos) << command;
  EXPECT_EQ(Logged("tape.log").size(), 9u);
  EXPECT_EQ(ReadFile("USERS"), "the board's users");
  EXPECT_EQ(ReadFile("PCB/USERS"), "the board's users");
  EXPECT_TRUE(FileExists("-RF"));
  EXPECT_TRUE(FileExists("restore/OTHER.ZIP"));
}

TEST_F(DownloadTest, ProtocolCommands) {
  struct Case {
    char key;
    std::vector<std::string> commands;
  } cases[] = {
      {'1', {"DSZ port 2 sz @KORVADSZ.LST", "restore/A.ZIP", "restore/C.ZIP"}},
      {'2', {"DSZ port 2 sz -m @KORVADSZ.LST", "restore/A.ZIP", "restore/C.ZIP"}},
      {'3', {"DSZ port 2 sb @KORVADSZ.LST", "restore/A.ZIP", "restore/C.ZIP"}},
      {'4', {"DSZ port 2 sb @KORVADSZ.LST", "restore/A.ZIP", "restore/C.ZIP"}},
      {'5', {"DSZ port 2 sb -k @KORVADSZ.LST", "restore/A.ZIP", "restore/C.ZIP"}},
      {'6', {"DSZ port 2 sx restore/A.ZIP", "DSZ port 2 sx restore/C.ZIP"}},
      {'7', {"DSZ port 2 sx restore/A.ZIP", "DSZ port 2 sx restore/C.ZIP"}},
      {'8', {"DSZ port 2 sx -k restore/A.ZIP", "DSZ port 2 sx -k restore/C.ZIP"}},
      {'9', {}},
  };
  LogTransfers();
  door.Config.RestoreDir = "restore/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::remove("dsz.log");
    line->output.clear();
    for (const char* name : {"A.ZIP", "C.ZIP"}) WriteFile(std::string("restore/") + name, name);
    line->input = std::string(1, c.key);
    SendFiles({"A.ZIP", "C.ZIP"});
    EXPECT_EQ(Logged("dsz.log"), c.commands);
    std::string sent = Sent();
    bool each = c.key >= '6' && c.key <= '8';
    EXPECT_EQ(Count(sent, "Perpare to download A.ZIP."), each ? 1 : 0);
    EXPECT_EQ(Count(sent, "Perpare to download C.ZIP."), each ? 1 : 0);
    EXPECT_EQ(Count(sent, "Processing your request."), each ? 2 : c.key == '9' ? 0 : 1);
    EXPECT_FALSE(FileExists("KORVADSZ.LST"));
    EXPECT_FALSE(FileExists("restore/A.ZIP"));
    EXPECT_FALSE(FileExists("restore/C.ZIP"));
    EXPECT_TRUE(FileExists("restore/OTHER.ZIP"));
  }
}

TEST_F(DownloadTest, ProtocolMenu) {
  LogTransfers();
  door.Config.RestoreDir = "restore/";
  line->input = "9";
  SendFiles({});
  const char* rows[] = {"1) ZModem", "2) Moby Turbo", "3) YModem", "4) YModem-G",
                        "5) YModem-1K", "6) XModem", "7) XModem/CRC", "8) XModem-1K"};
  std::string sent = Sent();
  for (int k = 0; k < 8; k++) {
    std::string at = "\x1b[" + std::to_string(k + 5) + ";3f";
    EXPECT_NE(sent.find(at), std::string::npos) << rows[k];
    EXPECT_NE(sent.find(rows[k]), std::string::npos) << rows[k];
  }
  EXPECT_NE(sent.find("Select Your Protocol: "), std::string::npos);
}

// Without a port digit nothing is sent, the caller is told, and the restored
// files still go; a refused command line deletes them too.
TEST_F(DownloadTest, NoTransferStillDeletes) {
  struct Case {
    const char* port;
    std::string restoreDir;
    const char* told;
    const char* protocol = "1";
  } cases[] = {
      {"COM", "restore/", "No transfer port is set up for this node: nothing was sent."},
      {"COMX", "restore/", "No transfer port is set up for this node: nothing was sent."},
      {"COM2", std::string(120, '.').replace(0, 120, [] {
         std::string dots;
         for (int i = 0; i < 60; i++) dots += "./";
         return dots;
       }()) + "restore/", "WARNING: COMMAND LINE TOO LONG!", "8"},
  };
  LogTransfers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    SetPortLine(c.port);
    door.Config.RestoreDir = c.restoreDir;
    line->output.clear();
    WriteFile("restore/A.ZIP", "A");
    line->input = c.protocol;
    SendFiles({"A.ZIP"});
    EXPECT_NE(Sent().find(c.told), std::string::npos);
    EXPECT_FALSE(FileExists("dsz.log"));
    EXPECT_FALSE(FileExists("restore/A.ZIP"));
  }
}

}  // namespace
