#include "app/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/library_call.h"
#include "app/restorearea.h"
#include "app/retrieve.h"
#include "app/volindex.h"
#include "common/board_bytes.h"
#include "console/flags.h"
#include "kit/door_state.h"

namespace {

std::string NumberedLines(int count, int errorAt, const std::string& error) {
  std::string text;
  for (int n = 1; n <= count; n++)
    text += (n == errorAt ? error : "out line " + std::to_string(n)) + "\r\n";
  return text;
}

// A board folder with an index of three files on volume 001, a tape program
// that logs its command, prints output.txt and copies the file from tape/
// into the folder it is given (or leaves there what mode.txt asks for), a
// command interpreter stand-in that logs the transfer commands, and a port
// line of COM2.
class DownloadTest : public LibraryCallTest {
 protected:
  void SetUp() override {
    LibraryCallTest::SetUp();
    WriteFile("KORVA.NDX", IndexRecordBytes("A.ZIP", "001", "/vol") +
                               IndexRecordBytes("B.ZIP", "001", "/vol") +
                               IndexRecordBytes("C.ZIP", "001", "/vol/"));
    for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) WriteFile(std::string("tape/") + name, name);
    WriteFile("USERS", "the board's users");
    WriteFile("tape.sh",
              "echo \"$@\" >> tape.log\n"
              "cat output.txt\n"
              "name=${2##*/}\n"
              "case $(cat mode.txt 2>/dev/null) in\n"
              "  link) ln -s \"$PWD/USERS\" \"$3$name\" ;;\n"
              "  lower-link) ln -s \"$PWD/USERS\" \"$3$(echo $name | tr A-Z a-z)\" ;;\n"
              "  fifo) mkfifo \"$3$name\" ;;\n"
              "  folder) mkdir \"$3$name\" ;;\n"
              "  *) [ -f \"tape/$name\" ] && cp \"tape/$name\" \"$3\" ;;\n"
              "esac\n"
              "exit 0\n");
    WriteFile("output.txt", NumberedLines(30, 0, ""));
    WriteFile("restore/OTHER.ZIP", "not restored in this visit");
    WriteFile("dszlog.sh",
              "#!/bin/sh\ncase \"$2\" in DSZ*) printf '%s\\n' \"$2\" >> dsz.log ;;\n"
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
  // What the restore folder holds (the private areas of calls among it).
  std::vector<std::string> InRestore() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/restore"))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(DownloadTest, FlagListNamesEndAtEveryBlank) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(FlagListNames(""), Names{});
  EXPECT_EQ(FlagListNames("A.ZIP B.ZIP"), (Names{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(FlagListNames("A.ZIP  B.ZIP"), (Names{"A.ZIP", "", "B.ZIP"}));
  EXPECT_EQ(FlagListNames("VERYLONGNAME.ZIP"), Names{"VERYLONGNAME"});
}

// With an interpreter that is not a POSIX shell the command is the text the
// settings give; for a POSIX shell every DOS-style path in it becomes its host
// path, and a path the shell would split or expand is quoted.
TEST_F(DownloadTest, RestoreCommandLine) {
  setenv("KORVA_DRIVE_D", (dir + "/d drive").c_str(), 1);
  struct Case {
    const char* comSpec;
    const char* tape;
    IndexRecord record;
    const char* folder;
    std::string command;
  } cases[] = {
      {"C:\\COMMAND.COM",
       "C:\\TOOLS\\TBU",
       {"ABC.ZIP", "007", "C:\\DATA"},
       "D:\\RESTORE\\",
       "C:\\TOOLS\\TBU RESTORE C:\\DATA\\ABC.ZIP D:\\RESTORE\\ /O /V=007 /B=\"KORVASTR.@@@\" > "
       "KORVASTR.XXX"},
      {"C:\\COMMAND.COM",
       "C:\\TOOLS\\TBU",
       {"ABC.ZIP", "7", "/tapes/vol7/"},
       "/srv/restore/",
       "C:\\TOOLS\\TBU RESTORE /tapes/vol7/ABC.ZIP /srv/restore/ /O /V=7 /B=\"KORVASTR.@@@\" > "
       "KORVASTR.XXX"},
      {"",
       "C:\\TOOLS\\TBU /TAPE=0",
       {"ABC.ZIP", "007", "C:\\DATA"},
       "D:\\RESTORE\\NODE1-7\\",
       "/TOOLS/TBU /TAPE=0 RESTORE /DATA/ABC.ZIP '" + dir +
           "/d drive/RESTORE/NODE1-7/' /O /V=007 "
           "/B=\"KORVASTR.@@@\" > KORVASTR.XXX"},
      {"/bin/sh",
       "korva_tape",
       {"ABC.ZIP", "7", "/tapes/vol 7"},
       "/srv/restore/node1-7/",
       "korva_tape RESTORE '/tapes/vol 7/ABC.ZIP' /srv/restore/node1-7/ /O /V=7 "
       "/B=\"KORVASTR.@@@\" > "
       "KORVASTR.XXX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    door.ComSpec = c.comSpec;
    door.Config.TapeCommand = c.tape;
    EXPECT_EQ(RestoreCommand(c.record, "ABC.ZIP", c.folder), c.command);
  }
  unsetenv("KORVA_DRIVE_D");
}

// "ERROR" is the tape program's word, not the file's: the name, its volume
// directory and the restore folder are taken out of a line where they stand
// on their own, and what is left is tested.
TEST_F(DownloadTest, ErrorRule) {
  const std::vector<std::string> given = {"ERRORS.DOC", "C:\\ERRORLOG", "/r/node1-7", "/ERRORLOG"};
  struct Case {
    std::string line;
    bool error;
  } cases[] = {
      {"Searching for ERRORS.DOC .............", false},
      {"Source:        C:\\ERRORLOG\\ERRORS.DOC", false},
      {"Source:        /ERRORLOG/ERRORS.DOC", false},
      {"  errors.doc  84512 bytes  OK", false},
      {"ERROR: ERRORS.DOC is not on volume 001", true},
      {"ERRORS.DOC: read error", true},
      {"cannot write /r/node1-7/ERRORS.DOC: No such file", false},
      {"XERRORS.DOC restored", true},
      {"ERRORS.DOCS restored", true},
      {"Error: volume not mounted", true},
      {"Done.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRestoreErrorLine(c.line, given), c.error) << c.line;
  // A short word does not take letters out of a real error.
  for (const char* volumeDir : {"R", "E", "OR", "ERR"})
    EXPECT_TRUE(IsRestoreErrorLine("ERROR: volume not mounted", {"A.ZIP", volumeDir})) << volumeDir;
}

TEST_F(DownloadTest, ElapsedTime) {
  struct Case {
    int32_t seconds;
    const char* shown;
  } cases[] = {{1, "  0:01"},   {42, "  0:42"},   {60, "  1:00"},
               {754, " 12:34"}, {6000, "100:00"}, {360000, "6000:00"}};
  for (const Case& c : cases) EXPECT_EQ(ElapsedText(c.seconds), c.shown) << c.seconds;
}

// What the tape program's output and what it left in the restore area make
// of a restore.
TEST_F(DownloadTest, RestoreOutputs) {
  struct Case {
    const char* what;
    std::string output;
    std::string tape;  // the tape command
    const char* mode;  // what the tape program leaves
    bool restored;
    std::vector<std::string> shown, hidden, logged;
  } cases[] = {
      {"error on line 3",
       NumberedLines(20, 3, "Error: volume not mounted"),
       "sh tape.sh",
       "",
       false,
       {"Error: volume not mounted", "Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"},
       {"Error: volume not mounted"}},
      {"error first on line 18",
       NumberedLines(20, 18, "ERROR: late"),
       "sh tape.sh",
       "",
       true,
       {"out line 17", "ERROR: late"},
       {"Please Notify SysOp"},
       {}},
      {"30 lines",
       NumberedLines(30, 0, ""),
       "sh tape.sh",
       "",
       true,
       {"out line 17", "out line 21", "out line 25"},
       {"out line 16", "out line 26"},
       {}},
      {"tape program missing",
       "",
       "no-such-tape-program",
       "",
       false,
       {"Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line"},
       // The shell's status for a command it cannot find.
       {"Restore of A.ZIP failed: the tape program ended with status 127."}},
      {"a link",
       NumberedLines(30, 0, ""),
       "sh tape.sh",
       "link",
       false,
       {"Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"},
       {"Restore of A.ZIP failed: not a file, removed."}},
      {"a link in lower case",
       NumberedLines(30, 0, ""),
       "sh tape.sh",
       "lower-link",
       false,
       {"Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"},
       {}},
      {"a FIFO",
       NumberedLines(30, 0, ""),
       "sh tape.sh",
       "fifo",
       false,
       {"Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"},
       {}},
      {"a folder",
       NumberedLines(30, 0, ""),
       "sh tape.sh",
       "folder",
       false,
       {"Please Notify SysOp that the file A.ZIP does not exist."},
       {"out line 17"},
       {}},
  };
  door.Board.CallerLogPath = "CALLER";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line->output.clear();
    std::remove("CALLER");
    std::remove("korva.log");
    WriteFile("output.txt", c.output);
    WriteFile("mode.txt", c.mode);
    // An earlier run's output that would pass for a success.
    WriteFile("KORVASTR.XXX", NumberedLines(30, 0, ""));
    WriteFile("KORVASTR.@@@", "");
    door.Config.TapeCommand = c.tape;
    LogTransfers();
    // A caller who reads a notice presses Enter before the menu comes back.
    line->input = c.restored ? "A.ZIP\r\r9" : "A.ZIP\r\r";
    RetrieveFiles();
    std::string sent = Sent();
    for (const std::string& text : c.shown) EXPECT_NE(sent.find(text), std::string::npos) << text;
    for (const std::string& text : c.hidden) EXPECT_EQ(sent.find(text), std::string::npos) << text;
    // Caller-log records are cut at blanks: compared without them.
    auto squeezed = [](std::string text) {
      text.erase(std::remove_if(text.begin(), text.end(), [](char ch) { return std::isspace(ch); }),
                 text.end());
      return text;
    };
    std::string log = FileExists("CALLER") ? ReadFile("CALLER") : "";
    for (const std::string& text : c.logged)
      EXPECT_NE(squeezed(log).find(squeezed(text)), std::string::npos) << text << "\n" << log;
    // The sysop's korva.log tells of the restore: its bytes, or that it failed.
    std::string doorLog = FileExists("korva.log") ? ReadFile("korva.log") : "";
    EXPECT_NE(doorLog.find(c.restored ? "Restore of A.ZIP from volume 001: 5 bytes in "
                                      : "Restore of A.ZIP from volume 001 failed"),
              std::string::npos)
        << doorLog;
    EXPECT_NE(sent.find("Press (Enter) to continue:"), std::string::npos);
    EXPECT_EQ(sent.find("Select Your Protocol:") != std::string::npos, c.restored);
    // The batch list is removed only after a success; the output once read.
    EXPECT_EQ(FileExists("KORVASTR.@@@"), !c.restored);
    EXPECT_FALSE(FileExists("KORVASTR.XXX"));
    // Nothing is left of the call's restore area, and nothing was followed.
    EXPECT_EQ(InRestore(), std::vector<std::string>{"OTHER.ZIP"});
    EXPECT_EQ(ReadFile("USERS"), "the board's users");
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
  WriteFile("PCB/USERS", "the board's users");
  WriteFile("-RF", "a file named like an option");
  const char* names[] = {"..\\..\\PCB\\USERS", "A;RM", "-RF", "$NAME$", "/ETC/PASSWD", "..\\USERS"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    line->output.clear();
    line->input = std::string(name) + "\r\r";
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
  }
  for (const std::string& command : Logged("dsz.log"))
    EXPECT_EQ(command.find("USERS"), std::string::npos) << command;
  EXPECT_EQ(Logged("tape.log").size(), 9u);
  EXPECT_EQ(ReadFile("USERS"), "the board's users");
  EXPECT_EQ(ReadFile("PCB/USERS"), "the board's users");
  EXPECT_TRUE(FileExists("-RF"));
  EXPECT_EQ(InRestore(), std::vector<std::string>{"OTHER.ZIP"});
}

// The batch protocols send the call's own restore area, the XModem family
// each file in it; the files are deleted afterwards whatever was chosen.
TEST_F(DownloadTest, ProtocolCommands) {
  LogTransfers();
  door.Config.RestoreDir = "restore/";
  std::string area = RestoreArea();
  ASSERT_EQ(area, "restore/node0-" + std::to_string(getpid()) + "/");
  struct Case {
    char key;
    std::vector<std::string> commands;
  } cases[] = {
      {'1', {"DSZ port 2 sz '" + area + "*.*'"}},
      {'2', {"DSZ port 2 sz -m '" + area + "*.*'"}},
      {'3', {"DSZ port 2 sb '" + area + "*.*'"}},
      {'4', {"DSZ port 2 sb '" + area + "*.*'"}},
      {'5', {"DSZ port 2 sb -k '" + area + "*.*'"}},
      {'6', {"DSZ port 2 sx " + area + "A.ZIP", "DSZ port 2 sx " + area + "C.ZIP"}},
      {'7', {"DSZ port 2 sx " + area + "A.ZIP", "DSZ port 2 sx " + area + "C.ZIP"}},
      {'8', {"DSZ port 2 sx -k " + area + "A.ZIP", "DSZ port 2 sx -k " + area + "C.ZIP"}},
      {'9', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::remove("dsz.log");
    line->output.clear();
    ASSERT_TRUE(MakeRestoreArea());
    for (const char* name : {"A.ZIP", "C.ZIP"}) WriteFile(area + name, name);
    line->input = std::string(1, c.key);
    SendFiles({"A.ZIP", "C.ZIP"});
    EXPECT_EQ(Logged("dsz.log"), c.commands);
    std::string sent = Sent();
    bool each = c.key >= '6' && c.key <= '8';
    EXPECT_EQ(Count(sent, "Perpare to download A.ZIP."), each ? 1 : 0);
    EXPECT_EQ(Count(sent, "Perpare to download C.ZIP."), each ? 1 : 0);
    EXPECT_EQ(Count(sent, "Processing your request."), each ? 2 : c.key == '9' ? 0 : 1);
    EXPECT_FALSE(FileExists(area + "A.ZIP"));
    EXPECT_FALSE(FileExists(area + "C.ZIP"));
    EXPECT_TRUE(FileExists("restore/OTHER.ZIP"));
    RemoveRestoreArea();
  }
}

TEST_F(DownloadTest, ProtocolMenu) {
  LogTransfers();
  door.Config.RestoreDir = "restore/";
  line->input = "9";
  SendFiles({});
  const char* rows[] = {"1) ZModem",    "2) Moby Turbo", "3) YModem",     "4) YModem-G",
                        "5) YModem-1K", "6) XModem",     "7) XModem/CRC", "8) XModem-1K"};
  std::string sent = Sent();
  for (int k = 0; k < 8; k++) {
    std::string at = "\x1b[" + std::to_string(k + 5) + ";3f";
    EXPECT_NE(sent.find(at), std::string::npos) << rows[k];
    EXPECT_NE(sent.find(rows[k]), std::string::npos) << rows[k];
  }
  EXPECT_NE(sent.find("Select Your Protocol: "), std::string::npos);
}

// A caller who answers the protocol menu again once told the transfer was
// not completed: what was typed during a transfer is dropped with it.
class AnswersAfterFailure : public FakeLine {
 public:
  size_t Read(uint8_t* buffer, size_t size) override {
    if (!later.empty() && output.find("The transfer was not completed.") != std::string::npos) {
      input += later;
      later.clear();
    }
    return FakeLine::Read(buffer, size);
  }
  std::string later;
};

// A transfer that ends badly is told to the caller, with the menu once more
// and the files still there; the sysop reads the protocol and exit status.
// Enter gives up; the files go then.
TEST_F(DownloadTest, FailedTransferOffersTheMenuAgain) {
  door.Config.RestoreDir = "restore/";
  door.Board.CallerLogPath = "CALLER";
  // The first transfer fails, those after it end well.
  WriteFile("transfer.sh",
            "#!/bin/sh\nprintf '%s\\n' \"$2\" >> dsz.log\n"
            "[ -f failed ] && exit 0\ntouch failed\nexit 3\n");
  chmod((dir + "/transfer.sh").c_str(), 0755);
  door.ComSpec = dir + "/transfer.sh";
  struct Case {
    const char* first;
    const char* again;
    size_t commands;
  } cases[] = {{"1", "1", 2}, {"1", "\r", 1}, {"6", "6", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + c.again);
    std::remove("dsz.log");
    std::remove("CALLER");
    std::remove("failed");
    auto caller = std::make_unique<AnswersAfterFailure>();
    caller->input = c.first;
    caller->later = c.again;
    line = caller.get();
    SetCallerLine(std::move(caller));
    ASSERT_TRUE(MakeRestoreArea());
    for (const char* name : {"A.ZIP", "C.ZIP"}) WriteFile(RestoreArea() + name, name);
    SendFiles({"A.ZIP", "C.ZIP"});
    std::string sent = Sent();
    EXPECT_EQ(Count(sent, "The transfer was not completed."), 1);
    EXPECT_EQ(Count(sent, "Select Your Protocol: "), 2);
    EXPECT_EQ(Logged("dsz.log").size(), c.commands);
    std::string log = ReadFile("CALLER");
    std::string protocol = c.first[0] == '1' ? "ZModem" : "XModem";
    EXPECT_NE(log.find(protocol + " transfer not completed: exit status 3."), std::string::npos)
        << log;
    EXPECT_FALSE(FileExists(RestoreArea() + "A.ZIP"));
    RemoveRestoreArea();
  }
}

// Without a port digit nothing is sent, the caller is told, and the restored
// files still go.
TEST_F(DownloadTest, NoTransferStillDeletes) {
  LogTransfers();
  door.Config.RestoreDir = "restore/";
  for (const char* port : {"COM", "COMX"}) {
    SCOPED_TRACE(port);
    SetPortLine(port);
    line->output.clear();
    ASSERT_TRUE(MakeRestoreArea());
    WriteFile(RestoreArea() + "A.ZIP", "A");
    line->input = "1";
    SendFiles({"A.ZIP"});
    EXPECT_NE(Sent().find("No transfer port is set up for this node: nothing was sent."),
              std::string::npos);
    EXPECT_FALSE(FileExists("dsz.log"));
    EXPECT_FALSE(FileExists(RestoreArea() + "A.ZIP"));
    RemoveRestoreArea();
  }
}

// The areas a killed door of this node left are removed at its next call;
// those of doors that still run, of other nodes, and anything else stay.
TEST_F(DownloadTest, StaleRestoreAreasOfTheNodeAreCleared) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::string dead = std::to_string(gone), running = std::to_string(getppid());
  door.Board.NodeNumber = "3";
  for (const std::string& name : std::vector<std::string>{"node3-" + dead, "node3-" + running,
                                                          "node4-" + dead, "node3-x", "notes"})
    WriteFile("restore/" + name + "/A.ZIP", "a");
  // A link in a stale area is removed, never followed.
  ASSERT_EQ(symlink((dir + "/USERS").c_str(), (dir + "/restore/node3-" + dead + "/USERS").c_str()),
            0);
  ClearStaleRestoreAreas();
  std::vector<std::string> left = InRestore();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"OTHER.ZIP", "node3-" + running, "node3-x",
                                            "node4-" + dead, "notes"}));
  EXPECT_EQ(ReadFile("USERS"), "the board's users");
}
}  // namespace
