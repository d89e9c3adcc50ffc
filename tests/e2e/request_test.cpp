// Volume requests through the real door: R at the main menu, the request
// posted into the board's message base (read back with tools/msgread.py), the
// "/V" view of one volume, the wait for a board node's lock and the failures
// that end the door.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/door_call.h"

namespace {

const char* const RequestPrompt = "Blank = Quit ]:";

// What tools/msgread.py lists for a message base, and its exit status.
std::string ListBase(const std::string& base, int* status = nullptr) {
  std::string command = "python3 '" + KorvaSourceDir() + "/tools/msgread.py' '" + base + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int result = pclose(pipe);
  if (status) *status = WEXITSTATUS(result);
  return out;
}

// The listing of one request posted by JOHN DOE at 10:00 on the test's date.
std::string RequestListing(int number, int block, const std::string& request, int blocks = 2) {
  return "message " + std::to_string(number) +
         " status=[*] date=03-14-26 time=10:00 block=" + std::to_string(block) +
         " blocks=" + std::to_string(blocks) +
         " reference=0 active=E1 echo=[ ]\n"
         "to: SYSOP\nfrom: JOHN DOE\nsubject: Volume Request\n"
         "| \n| The Following Volumes Have Been Requested for the Korva Door:\n| \n|          - " +
         request + "\n| \n";
}

class RequestCall : public DoorCall {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60", "volumes=3"}));
    base = root.path + "/pcb/MSGS/CONF1";
  }
  // Starts the door, through program (and its leading arguments) when given.
  void Start(const std::string& clock = "2026-03-14 10:00:00",
             std::vector<std::string> program = {}) {
    OpenLine();
    std::string binary = KorvaBinary();
    std::vector<std::string> args = {"korva.cfg", root.path + "/pcb", "-"};
    if (!program.empty()) {
      args.insert(args.begin(), binary);
      args.insert(args.begin(), program.begin() + 1, program.end());
      binary = program[0];
    }
    run = StartDoor(binary, args, door,
                    {"KORVA_COM1=" + line.comSetting, "KORVA_CLOCK=" + clock}, line);
    ASSERT_GT(run.pid, 0);
  }
  // Replaces bytes of the message base at offset.
  void PatchBase(size_t offset, const std::string& bytes) {
    std::string content = ReadWholeFile(base);
    content.replace(offset, bytes.size(), bytes);
    WriteWholeFile(base, content);
  }

  std::string base;
};

TEST_F(RequestCall, RequestIsPostedToTheSysopInTheConfiguredConference) {
  // Bytes of the board's at the lock mark's place, so putting them back is seen.
  PatchBase(16, "xyzzy!");
  std::string otherBase = ReadWholeFile(root.path + "/pcb/MSGS/CONF0");
  // The longest answer: with its lead-in the line is 266 characters long.
  std::string longest;
  for (int i = 0; i < 63; i++) longest += std::to_string(100 + i) + " ";
  longest += "XYZ";
  Start();
  Answer("Selection: ", "R");
  Answer(RequestPrompt, "12 15\r");
  Answer(RequestPrompt, longest + "\r");
  Answer(RequestPrompt, "\r");
  QuitAtTheMenu();

  int status = -1;
  EXPECT_EQ(ListBase(base, &status), "base high=2 low=1 active=2 lock=[xyzzy!] blocks=9\n" +
                                         RequestListing(1, 2, "12 15") +
                                         RequestListing(2, 5, longest, 4));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadWholeFile(base + ".ndx"), std::string("\0\0\0\x82\0\0\x20\x83", 8));
  EXPECT_EQ(ReadWholeFile(root.path + "/pcb/MSGS/CONF0"), otherBase);
  EXPECT_FALSE(PathExists(door + "/response.req"));
}

TEST_F(RequestCall, ViewAnswersShowTheVolumeOrSayThereIsNone) {
  Start();
  Answer("Selection: ", "R");
  for (const char* answer : {"/V3", "/v3", "/V 3", "/V03", "/V259"}) {
    SCOPED_TRACE(answer);
    Answer(RequestPrompt, std::string(answer) + "\r");
    Answer("Volume 3 on its own:", "");
    Answer("Selection: ", "1\r");
    Answer("GAMES3.ARC", "");
    Answer("Filename(s) to flag:", "\r");
    Answer("Selection: ", "\r");
  }
  size_t from = Caller().Received().size();
  for (const char* answer : {"/V0", "/V99", "/V", "/VX"}) {
    SCOPED_TRACE(answer);
    Answer(RequestPrompt, std::string(answer) + "\r");
    Answer("There is no such volume.", "");
  }
  EXPECT_EQ(Caller().Received().find("on its own", from), std::string::npos);
  // A lone "/" is a request like any other.
  Answer(RequestPrompt, "/\r");
  Answer(RequestPrompt, "\r");
  QuitAtTheMenu();
  EXPECT_EQ(ListBase(base),
            "base high=1 low=1 active=1 lock=[      ] blocks=4\n" + RequestListing(1, 2, "/"));
}

// A board node writing the base shows "LOCKED" at offset 16: the door waits,
// idle, and posts once the mark is gone.
TEST_F(RequestCall, ABoardNodesLockMarkIsWaitedForWithoutCpu) {
  PatchBase(16, "LOCKED");
  Start();
  Answer("Selection: ", "R");
  Answer(RequestPrompt, "12 15\r");
  Caller().ReadFor(300);
  double cpuBefore = DoorCpuSoFar(run.pid);
  Caller().ReadFor(1500);
  double cpuWaiting = DoorCpuSoFar(run.pid) - cpuBefore;
  EXPECT_LT(cpuWaiting, 0.15) << "the wait for the lock used the processor";
  EXPECT_NE(ListBase(base).find("base high=0 low=1 active=0 lock=[LOCKED] blocks=1"),
            std::string::npos);
  EXPECT_FALSE(DoorEnded(run));

  PatchBase(16, "      ");
  Answer(RequestPrompt, "\r");
  QuitAtTheMenu();
  EXPECT_EQ(ListBase(base),
            "base high=1 low=1 active=1 lock=[      ] blocks=4\n" + RequestListing(1, 2, "12 15"));
}

// Files that are missing, or a disk that fills during the append, end the
// door through the fatal-error report; the base is left as it was.
TEST_F(RequestCall, FailuresEndTheDoorAndLeaveTheBaseAsItWas) {
  // The shells disagree on ulimit's unit (512 or 1024 bytes): 8 units is at
  // most 8192 bytes, below the base of 66 blocks and above every other file
  // the door writes.
  std::vector<std::string> fullDisk = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\""};
  struct Case {
    const char* what;
    const char* removed;  // below the board folder
    bool diskFull;
    const char* error;
  } cases[] = {
      {"no conference file", "/pcb/CNAMES", false, "Runtime error: 2 "},
      {"no message file", "/pcb/MSGS/CONF1", false, "Runtime error: 2 "},
      {"no index", "/pcb/MSGS/CONF1.ndx", false, "Runtime error: 2 "},
      {"disk full", nullptr, true, "Runtime error: 101 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60", "volumes=3"}));
    std::remove((door + "/$door.err").c_str());
    // A base with three messages' worth of blocks and index records.
    std::string header = ReadWholeFile(base);
    header.replace(0, 12, std::string("\0\0\x40\x82\0\0\0\x81\0\0\x40\x82", 12));
    WriteWholeFile(base, header + std::string(65 * 128, 'm'));
    WriteWholeFile(base + ".ndx", std::string("\0\0\0\x82\0\0\x40\x82\0\0\0\x83", 12));
    std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
    if (c.removed) std::remove((root.path + c.removed).c_str());

    Start("2026-03-14 10:00:00x20", c.diskFull ? fullDisk : std::vector<std::string>{});
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "12 15\r");
    Answer("Fatal Error!  Returning to system...", "");
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 99);
    EXPECT_NE(ReadWholeFile(door + "/$door.err").find(c.error), std::string::npos)
        << ReadWholeFile(door + "/$door.err");
    std::string removed = c.removed ? c.removed : "";
    if (removed != "/pcb/MSGS/CONF1") {
      EXPECT_EQ(ReadWholeFile(base), before);
    }
    if (removed != "/pcb/MSGS/CONF1.ndx") {
      EXPECT_EQ(ReadWholeFile(base + ".ndx"), indexBefore);
    }
    run = DoorRun{};
  }
}

}  // namespace
