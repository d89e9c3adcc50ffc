// Drop files as the boards write them, read into a call; the sysop's settings
// file; and the board files written from them, read back by the door kit.
#include "kit/dropfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/door_test.h"
#include "common/drop_files.h"
#include "kit/boardfiles.h"
#include "kit/door_state.h"
#include "kit/dropsettings.h"
#include "kit/dropstart.h"
#include "kit/timelimit.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "support/mbf.h"
#include "support/timing.h"

namespace {

// Uses KORVA_SOURCE_DIR when set; otherwise it climbs three levels from this file's path, past kit
// and tests, to where README.md sits.
std::string SourceDir() {
  if (const char* dir = std::getenv("KORVA_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Ends every line with CR LF, the last one included; an empty list gives an empty string.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Takes the lines by value, leaving the caller's list untouched. A smaller n drops the tail (31
// gives the short DOOR.SYS form); a larger n would pad with empty lines.
std::vector<std::string> FirstLines(std::vector<std::string> lines, size_t n) {
  lines.resize(n);
  return lines;
}

// Erases index 4, the fifth line, turning the 52-line DOOR.SYS into the 51-line form; the list
// needs at least five lines.
std::vector<std::string> WithoutLine5(std::vector<std::string> lines) {
  lines.erase(lines.begin() + 4);
  return lines;
}

TEST(DropFileTest, WhatEachBoardWritesIsRead) {
  struct Case {
    const char* what;
    const char* name;
    std::string bytes;
    // Type 2 with handle -1 or 0 stays on standard I/O; handle 7, or COM0:SOCKET9, hands over that
    // socket.
    HandOver line;
    int socket;
    const char* callerName;
    int minutes;
    bool ansi;
    int node;
    int pageLength;
  } cases[] = {
      {"DOOR32.SYS, standard I/O", "DOOR32.SYS", Crlf(Door32Lines()), HandOver::Stdio, -1,
       "Ada Lovelace", 60, true, 3, 23},
      {"ENiGMA's type 2 with handle -1", "door32.sys",
       Crlf(Door32Lines({{1, "2"}, {2, "-1"}, {4, "ENiGMA 0.5.0"}})), HandOver::Stdio, -1,
       "Ada Lovelace", 60, true, 3, 23},
      {"type 2 with handle 0", "door32.sys", Crlf(Door32Lines({{1, "2"}})), HandOver::Stdio, -1,
       "Ada Lovelace", 60, true, 3, 23},
      {"a socket", "door32.sys", Crlf(Door32Lines({{1, "2"}, {2, "7"}})), HandOver::Socket, 7,
       "Ada Lovelace", 60, true, 3, 23},
      {"WWIV's seconds", "DOOR32.SYS", Crlf(Door32Lines({{4, "WWIV 5.9"}, {9, "3659"}})),
       HandOver::Stdio, -1, "Ada Lovelace", 60, true, 3, 23},
      {"more than the door's field", "door32.sys", Crlf(Door32Lines({{9, "99999999999999999999"}})),
       HandOver::Stdio, -1, "Ada Lovelace", 32767, true, 3, 23},
      {"no time", "door32.sys", Crlf(Door32Lines({{9, "-5"}})), HandOver::Stdio, -1, "Ada Lovelace",
       0, true, 3, 23},
      {"ASCII, LF line ends, node 300", "door32.sys",
       "0\n0\n38400\nMystic\n5\nAda Lovelace\nada\n50\n60\n0\n300\n", HandOver::Stdio, -1,
       "Ada Lovelace", 60, false, 300, 23},
      {"no real name: the alias", "door32.sys", Crlf(Door32Lines({{6, ""}})), HandOver::Stdio, -1,
       "ada", 60, true, 3, 23},
      {"a name in UTF-8", "door32.sys",
       Crlf(Door32Lines({{6, "J\xC3\xB6rg M\xC3\xBCller \xE2\x98\x83"}})), HandOver::Stdio, -1,
       "J\x94rg M\x81ller ?", 60, true, 3, 23},
      {"a name in code page 437", "door32.sys", Crlf(Door32Lines({{6, "J\x94rg"}})),
       HandOver::Stdio, -1, "J\x94rg", 60, true, 3, 23},
      {"DOOR.SYS, 52 lines", "DOOR.SYS", Crlf(DoorSysLines()), HandOver::Stdio, -1, "JOHN DOE", 90,
       true, 2, 20},
      {"DOOR.SYS, 31 lines", "Door.Sys", Crlf(FirstLines(DoorSysLines(), 31)), HandOver::Stdio, -1,
       "JOHN DOE", 90, true, 2, 20},
      {"DOOR.SYS, 51 lines without line 5", "door.sys", Crlf(WithoutLine5(DoorSysLines())),
       HandOver::Stdio, -1, "JOHN DOE", 90, true, 2, 20},
      {"DOOR.SYS, line 19 empty: seconds", "DOOR.SYS", Crlf(DoorSysLines({{19, ""}})),
       HandOver::Stdio, -1, "JOHN DOE", 90, true, 2, 20},
      {"DOOR.SYS, COM1: and no graphics", "DOOR.SYS",
       Crlf(DoorSysLines({{1, "COM1:"}, {20, "NG"}, {21, ""}})), HandOver::Stdio, -1, "JOHN DOE",
       90, false, 2, 23},
      {"DOOR.SYS, a socket", "DOOR.SYS", Crlf(DoorSysLines({{1, "COM0:SOCKET9"}})),
       HandOver::Socket, 9, "JOHN DOE", 90, true, 2, 20},
      {"DOOR.SYS under another name, ended by Ctrl-Z", "drop.txt",
       Crlf(DoorSysLines()) + "\x1A garbage", HandOver::Stdio, -1, "JOHN DOE", 90, true, 2, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropCall call;
    DropProblem problem;
    // A refused file stops the case and prints its problem, so the field checks never run on a
    // half-filled call.
    ASSERT_TRUE(ParseDropFile(c.name, c.bytes, call, problem)) << DropProblemText(c.name, problem);
    EXPECT_EQ(call.Line, c.line);
    EXPECT_EQ(call.Socket, c.socket);
    EXPECT_EQ(call.Name, c.callerName);
    EXPECT_EQ(call.MinutesLeft, c.minutes);
    EXPECT_EQ(call.Ansi, c.ansi);
    EXPECT_EQ(call.Node, c.node);
    EXPECT_EQ(call.PageLength, c.pageLength);
  }
}

TEST(DropFileTest, DoorSysFieldsAndProblemLinesFollowTheForm) {
  DropCall call;
  DropProblem problem;
  ASSERT_TRUE(ParseDropFile("DOOR.SYS", Crlf(WithoutLine5(DoorSysLines())), call, problem));
  EXPECT_EQ(call.City, "HELSINKI");
  EXPECT_EQ(call.Security, 40);
  EXPECT_EQ(call.Alias, "JD");
  EXPECT_FALSE(call.Door32);
  // A problem is named by the line of the file as it is: line 15 of the
  // 52-line form is line 14 of the 51-line one.
  struct Case {
    std::vector<std::string> lines;
    // The line the problem names is the file's own line, or 0 when the whole file is refused, as
    // happens with 30 lines.
    int line;
  } cases[] = {
      {DoorSysLines({{15, "high"}}), 15},
      {WithoutLine5(DoorSysLines({{15, "high"}})), 14},
      {FirstLines(DoorSysLines({{4, "x"}}), 31), 4},
      {DoorSysLines({{10, "JOHN\x1B[2J"}}), 10},
      {WithoutLine5(DoorSysLines({{10, "JOHN\x07"}})), 9},
      {FirstLines(DoorSysLines(), 30), 0},
  };
  for (const Case& c : cases) {
    // call and problem are reused across the cases, so each refusal must set Line afresh. Control
    // bytes in the name (an escape sequence, a bell) are refused like a bad number.
    EXPECT_FALSE(ParseDropFile("DOOR.SYS", Crlf(c.lines), call, problem));
    EXPECT_EQ(problem.Line, c.line) << problem.What;
  }
}

// A folder is searched for DOOR32.SYS before DOOR.SYS, in any case of name, and DORINFO1.DEF is
// ignored. A trailing slash does not double the separator. A file path is taken as that file, and
// one that does not exist is refused.
TEST(DropFileTest, TheFileIsFoundInAFolderWhateverTheCaseOfItsName) {
  char pattern[] = "/tmp/korva-drop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  auto write = [&](const std::string& name) { std::ofstream(folder + "/" + name) << "x"; };
  std::string found;
  DropProblem problem;
  EXPECT_FALSE(FindDropFile(folder, found, problem));
  EXPECT_EQ(problem.What, "no DOOR32.SYS or DOOR.SYS in this folder");
  write("Door.Sys");
  write("Dorinfo1.Def");
  ASSERT_TRUE(FindDropFile(folder + "/", found, problem));
  EXPECT_EQ(found, folder + "/Door.Sys");
  write("door32.sys");
  ASSERT_TRUE(FindDropFile(folder, found, problem));
  EXPECT_EQ(found, folder + "/door32.sys");
  ASSERT_TRUE(FindDropFile(folder + "/Door.Sys", found, problem));
  EXPECT_EQ(found, folder + "/Door.Sys");
  EXPECT_FALSE(FindDropFile(folder + "/DOOR32.SYS.old", found, problem));
  std::filesystem::remove_all(folder);
}

// The fields seeded with "changed", 99 and 1 can only come back to their defaults if the README
// example sets each one; the other fields are checked to end at their defaults. The example must
// also parse with no problems.
TEST(DropSettingsTest, TheReadmeExampleHoldsEveryDefault) {
  std::ifstream readme(SourceDir() + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  std::string all = text.str();
  // The example is the indented block that begins with its title comment.
  size_t at = all.find("# Korva's settings for starts from a drop file");
  ASSERT_NE(at, std::string::npos) << "README has no board.cfg example";
  // Backs up to the start of the title's line; if the title opened the file, rfind gives npos and
  // the +1 wraps it to 0.
  at = all.rfind('\n', at) + 1;
  // The block ends at the first blank line; with none, end is npos and substr takes the rest.
  size_t end = all.find("\n\n", at);
  std::string example;
  std::istringstream lines(all.substr(at, end - at));
  // Strips the four-space indent; std::min keeps substr from throwing on a line shorter than four
  // characters, such as an empty one.
  for (std::string line; std::getline(lines, line);)
    example += line.substr(std::min<size_t>(4, line.size())) + "\n";

  DropSettings read;
  read.BoardName = read.SysopName = read.CallerLog = read.MessageBase = "changed";
  read.KeyboardTimeout = 99;
  read.DoorLog = "changed";
  read.DoorLogKilobytes = 1;
  EXPECT_TRUE(ParseDropSettings(example, read).empty());
  DropSettings defaults;
  EXPECT_EQ(read.BoardName, defaults.BoardName);
  EXPECT_EQ(read.SysopName, defaults.SysopName);
  EXPECT_EQ(read.CallerLog, defaults.CallerLog);
  EXPECT_EQ(read.MessageBase, defaults.MessageBase);
  EXPECT_EQ(read.KeyboardTimeout, defaults.KeyboardTimeout);
  EXPECT_EQ(read.AllCharacters, defaults.AllCharacters);
  EXPECT_EQ(read.LogoffScreen, defaults.LogoffScreen);
  EXPECT_EQ(read.Telnet, defaults.Telnet);
  EXPECT_EQ(read.TransferEscape, defaults.TransferEscape);
  EXPECT_EQ(read.Charset, defaults.Charset);
  EXPECT_EQ(read.DoorLog, defaults.DoorLog);
  EXPECT_EQ(read.DoorLogKilobytes, defaults.DoorLogKilobytes);
}

TEST(DropSettingsTest, SettingsAreTakenAndProblemsNamedByLine) {
  DropSettings s;
  std::vector<SettingsProblem> problems = ParseDropSettings(
      "# comment\n"
      "board_name =  Tape Vault BBS  \n"
      "TELNET=On\r\n"
      "transfer_escape = off\n"
      "keyboard_timeout = 0\n"
      "all_characters = yes\n"
      "charset = utf8\n"
      "logoff_screen =\n"
      "\n"
      "telnet = sometimes\n"
      "keyboard_timeout = 40000\n"
      "colour = blue\n"
      "caller_log\n"
      "message_base =\n",
      s);
  EXPECT_EQ(s.BoardName, "Tape Vault BBS");
  EXPECT_EQ(s.Telnet, Choice::On);
  EXPECT_EQ(s.TransferEscape, Choice::Off);
  EXPECT_EQ(s.KeyboardTimeout, 0);
  EXPECT_TRUE(s.AllCharacters);
  EXPECT_EQ(s.Charset, "utf8");
  EXPECT_EQ(s.LogoffScreen, "");
  EXPECT_EQ(s.MessageBase, "REQUESTS");
  std::vector<int> lines;
  for (const SettingsProblem& p : problems) lines.push_back(p.Line);
  EXPECT_EQ(lines, (std::vector<int>{10, 11, 12, 13, 14}));
  EXPECT_EQ(problems[0].What, "telnet is \"sometimes\"; it takes auto, on or off");
  EXPECT_EQ(problems[2].What, "unknown setting \"colour\"");
  // Where each setting came from: the line that was taken, not a later one
  // that was refused.
  EXPECT_EQ(s.Lines, (std::map<std::string, int>{{"board_name", 2},
                                                 {"telnet", 3},
                                                 {"transfer_escape", 4},
                                                 {"keyboard_timeout", 5},
                                                 {"all_characters", 6},
                                                 {"charset", 7},
                                                 {"logoff_screen", 8}}));
}

// CR, LF and CR LF each end a line, however a sysop's editor saved the
// file; a line holding a NUL byte is refused, not taken cut short.
TEST(DropSettingsTest, EveryLineEndCountsAndANulRefusesItsLine) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> refused;
  } cases[] = {
      {"LF", "board_name = Vault\ntelnet = off\ncharset = utf8\n", {}},
      {"CR LF", "board_name = Vault\r\ntelnet = off\r\ncharset = utf8\r\n", {}},
      {"CR alone", "board_name = Vault\rtelnet = off\rcharset = utf8", {}},
      {"mixed, blank lines kept in the count",
       "board_name = Vault\r\n\rtelnet = off\n\ncharset = utf8",
       {}},
      {"NUL in a value",
       std::string("board_name = Vault\ntelnet = o") + '\0' + "ff\ncharset = utf8\n",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropSettings s;
    std::vector<SettingsProblem> problems = ParseDropSettings(c.text, s);
    std::vector<int> refused;
    for (const SettingsProblem& p : problems) refused.push_back(p.Line);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(s.BoardName, "Vault");
    EXPECT_EQ(s.Charset, "utf8");
    // Telnet defaults to Auto, so it stays Auto when its line is refused for the NUL.
    EXPECT_EQ(s.Telnet, c.refused.empty() ? Choice::Off : Choice::Auto);
  }
  DropSettings s;
  std::vector<SettingsProblem> problems =
      ParseDropSettings("board_name = Vault\r\rtelnet = off\n\ncharset = bad\n", s);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].Line, 5);
}

class DropBoardFilesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    std::filesystem::create_directory("call");
  }
  // Writes the board files for a call and reads them as the door's start does.
  void OpenOn(const DropCall& call, const DropSettings& settings = {}) {
    std::string error;
    ASSERT_TRUE(WriteDropBoardFiles(call, settings, "call", error)) << error;
    sys = ReadFile("call/PCBOARD.SYS");
    users = ReadFile("call/USERS");
    // The raw PCBOARD.SYS and USERS bytes are kept for offset checks before the door's readers
    // run; PCBOARD.DAT is also copied to SALES.DAT in the folder.
    WriteFile("call/SALES.DAT", ReadFile("call/PCBOARD.DAT"));
    ReadPcbSys("call/PCBOARD.SYS");
    ReadPcbDat("call");
    LoadUser("1");
  }
  DropCall Call(const std::string& name, long baud = 38400, int minutes = 60) {
    DropCall call;
    call.Name = name;
    call.City = "Turku";
    call.Alias = "ada";
    call.Security = 50;
    call.MinutesLeft = minutes;
    call.Node = 3;
    call.BaudRate = baud;
    call.PageLength = 18;
    return call;
  }
  std::string sys, users;
};

// PCBOARD.SYS is 128 bytes and the USERS record 400. The name sits at offset 84, padded to 25; the
// city at 25 of the user record, padded to 24. The node is appended to the caller log path
// (logs/CALLER gives logs/CALLER3), and the board name fills the first sysop macro.
TEST_F(DropBoardFilesTest, TheDoorReadsTheCallFromTheFilesWritten) {
  DropSettings settings;
  settings.BoardName = "Tape Vault";
  settings.CallerLog = "logs/CALLER";
  settings.KeyboardTimeout = 7;
  settings.AllCharacters = true;
  OpenOn(Call("Ada Lovelace"), settings);
  EXPECT_EQ(sys.size(), 128u);
  EXPECT_EQ(users.size(), 400u);
  EXPECT_EQ(door.FullName, "Ada Lovelace");
  EXPECT_EQ(door.FirstName, "Ada");
  EXPECT_FALSE(door.LocalMode);
  EXPECT_TRUE(door.GraphicsMode);
  EXPECT_EQ(door.ConnectSpeed, "38400");
  EXPECT_EQ(door.SecurityLevel, 50);
  EXPECT_EQ(door.UserRecord[users::PageLength], 18);
  EXPECT_EQ(door.Board.UsersPath, "call/USERS");
  EXPECT_EQ(door.Board.CallerLogPath, "logs/CALLER3");
  EXPECT_EQ(door.Board.NodeNumber, "3");
  EXPECT_EQ(door.Board.SysopMacros[0], "Tape Vault");
  EXPECT_EQ(door.Board.KbdTimeout, 7);
  EXPECT_TRUE(door.Board.AllowAllChars);
  EXPECT_EQ(door.ComPortNumber, 0);
  EXPECT_EQ(sys.substr(84, 25), "Ada Lovelace             ");
  EXPECT_EQ(users.substr(25, 24), "Turku                   ");
  EXPECT_EQ(MinutesLeft(), 60);
}

// A name over 25 characters is cut at 25, leaving "Maximilian Alexander von "; the first name
// takes 15 at offset 25. 115200 is written as 38400 in both five-byte speed fields at 13, as a
// speed of 0 is, while 2400 stays as it is.
TEST_F(DropBoardFilesTest, NamesAndSpeedsAreFittedToTheFields) {
  OpenOn(Call("Maximilian Alexander von Habsburg-Lothringen", 115200));
  EXPECT_EQ(sys.substr(84, 25), "Maximilian Alexander von ");
  EXPECT_EQ(sys.substr(25, 15), "Maximilian     ");
  EXPECT_EQ(sys.substr(13, 10), "3840038400");
  EXPECT_EQ(ConnectSpeedText(2400), "2400");
  EXPECT_EQ(ConnectSpeedText(0), "38400");
  EXPECT_EQ(NameForField("  Ada", 25), "Ada");
}

// From 00:01:00 with 1440 minutes the clock runs to 23:59:59, one second short, and the time check
// must not end the call.
TEST_F(DropBoardFilesTest, ADayOfMinutesOrMoreNeverRunsOut) {
  UseFakeClock(ClockTime{2026, 3, 15, 0, 1, 0, 0});
  door.LastAccounting = SecondsOfDay();
  OpenOn(Call("Ada Lovelace", 38400, 1440));
  AdvanceFakeClock(int64_t{1439} * 60 * 1000 - 1000);
  EXPECT_GT(MinutesLeft(), 0);
  CheckTimeLimit();
  EXPECT_FALSE(door.CallEnded);
}

// The board's minutes run from the second the call starts: whatever second
// of the minute that is, the caller keeps them all, and at most a minute more.
TEST_F(DropBoardFilesTest, MinutesRunFromTheSecondTheCallStarts) {
  // Time remains 10 ms before the minutes are up and none a minute later. Started at 10:20:37 with
  // 5 minutes, 10:25:36.990 leaves time and 10:26:37 leaves none. CallEnded is reset because the
  // door state carries across the loop.
  for (int second : {0, 1, 37, 59}) {
    for (int minutes : {1, 5}) {
      SCOPED_TRACE(std::to_string(minutes) + " minutes from second " + std::to_string(second));
      UseFakeClock(ClockTime{2026, 3, 15, 10, 20, second, 0});
      door.LastAccounting = SecondsOfDay();
      door.CallEnded = false;
      OpenOn(Call("Ada Lovelace", 38400, minutes));
      AdvanceFakeClock(int64_t{minutes} * 60 * 1000 - 10);
      EXPECT_GT(MinutesLeft(), 0);
      CheckTimeLimit();
      EXPECT_FALSE(door.CallEnded);
      AdvanceFakeClock(60 * 1000 + 10);
      EXPECT_LE(MinutesLeft(), 0);
    }
  }
}

// A new base is a 128-byte header with an empty .ndx. After two posts the header's leading MBF
// number reads 2 and the index holds 8 bytes, 4 per message. Making the base again leaves it
// unchanged, and a lone OTHER.ndx does not make OTHER, though the call succeeds.
TEST_F(DropBoardFilesTest, RequestsGoToAMessageBaseMadeOnFirstUse) {
  std::string error;
  ASSERT_TRUE(MakeMessageBaseIfMissing("REQUESTS", error)) << error;
  ASSERT_EQ(ReadFile("REQUESTS").size(), 128u);
  EXPECT_EQ(ReadFile("REQUESTS.ndx"), "");
  DropSettings settings;
  ASSERT_TRUE(WriteDropBoardFiles(Call("Ada Lovelace"), settings, "call", error)) << error;
  WriteFile("response.req", "VOL 3\r\n");
  PostMessage("call/CNAMES", 0, "response.req", "Volume Request", "Ada Lovelace", "SYSOP", " ", ' ',
              '*');
  PostMessage("call/CNAMES", 0, "response.req", "Volume Request", "Ada Lovelace", "SYSOP", " ", ' ',
              '*');
  std::string base = ReadFile("REQUESTS");
  EXPECT_EQ(MbfToLong(reinterpret_cast<const uint8_t*>(base.data())), 2);  // the highest number
  EXPECT_EQ(ReadFile("REQUESTS.ndx").size(), 8u);
  // A base that is there is left as it is, and so is an index without its base.
  ASSERT_TRUE(MakeMessageBaseIfMissing("REQUESTS", error));
  EXPECT_EQ(ReadFile("REQUESTS"), base);
  WriteFile("OTHER.ndx", std::string(4, '\1'));
  ASSERT_TRUE(MakeMessageBaseIfMissing("OTHER", error));
  EXPECT_FALSE(FileExists("OTHER"));
}

}  // namespace
