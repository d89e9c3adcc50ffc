// Downloads through the real door: files flagged by a remote caller are
// restored by the tape program (korva_tape) and received by Debian's rz, rb or rx
// on the caller's side of a socket pair.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "e2e/door_call.h"

namespace {

// Bytes that a transfer must keep: every value, long runs of 0xFF, and the
// CR NUL and CR LF pairs that a telnet layer would fold.
std::string EveryByte(size_t size) {
  std::string data;
  for (int round = 0; data.size() < size; round++) {
    for (int b = 0; b < 256; b++) data += static_cast<char>(b);
    data += std::string(700 + round, '\xFF');
    data += std::string("\r\n\r\0\r\r\n\xFF\r", 9);
  }
  return data.substr(0, size);
}

// Processes other than the door that work in folder (a transfer left behind).
std::vector<std::string> ProcessesIn(const std::string& folder) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char cwd[PATH_MAX];
    ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n > 0 && std::string(cwd, static_cast<size_t>(n)) == folder)
      found.push_back(pid + " " + ReadWholeFile("/proc/" + pid + "/comm"));
  }
  if (proc) closedir(proc);
  return found;
}

class DownloadCall : public DoorCall {
 protected:
  void Start(LineKind kind = LineKind::Fd) {
    ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60"}));
    received = root.path + "/received";
    ASSERT_EQ(mkdir(received.c_str(), 0755), 0);
    DoorOptions index;
    index.args = {"/NDX", door + "/korva.ndx", door + "/volumes.lst"};
    index.folder = door;
    DoorProcess ndx = RunDoor(index);
    ASSERT_EQ(ndx.exitCode, 0);
    OpenLine(kind);
    StartOnLine();
  }
  std::string Tape(const std::string& name) { return root.path + "/tapes/001/tapes/vol1/" + name; }
  std::string Restored(const std::string& name) { return root.path + "/restore/" + name; }
  void AtMainMenu() { ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Unmatched(); }
  // From the main menu: flags one file in the Files menu and one at the
  // download prompt, and answers up to the protocol menu.
  void FlagAndRestore(const std::string& inMenu, const std::string& atDownload, char protocol) {
    ASSERT_TRUE(Caller().Send("F"));
    Answer("Selection: ", "1\r");
    Answer("Filename(s) to flag:", inMenu + "\r");
    Answer("Selection: ", "\r");
    Answer("Selection: ", "D");
    Answer("Flagged files: " + inMenu, "");
    Answer("Filename(s) to Download:", atDownload + "\r");
    Answer("Retrieving " + inMenu, "");
    Answer("Retrieving " + atDownload, "");
    Answer("Press (Enter) to continue:", "\r");
    Answer("Select Your Protocol: ", std::string(1, protocol));
  }
  void ExpectReceivedWhole(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadWholeFile(received + "/" + name) == ReadWholeFile(Tape(name))) << name;
      EXPECT_FALSE(PathExists(Restored(name))) << name;
    }
  }
  void QuitFromMenu() {
    ASSERT_TRUE(Caller().Send("Q"));
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_EQ(run.exitCode, 0);
  }

  std::string received;
};

TEST_F(DownloadCall, BatchProtocolsSendBothFilesWhole) {
  struct Case {
    char protocol;
    const char* receiver;
  } cases[] = {{'1', "rz"}, {'3', "rb"}};
  Start();
  // A file restored for someone else stays in the restore folder, unsent.
  WriteWholeFile(Restored("OTHER.ZIP"), "restored in another call");
  AtMainMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    FlagAndRestore("TOOLS1.ZIP", "GAMES1.ARC", c.protocol);
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
    EXPECT_EQ(Caller().RunReceiver({c.receiver}, received), 0);
    AtMainMenu();
    ExpectReceivedWhole({"TOOLS1.ZIP", "GAMES1.ARC"});
    EXPECT_FALSE(PathExists(received + "/OTHER.ZIP"));
    EXPECT_TRUE(PathExists(Restored("OTHER.ZIP")));
    std::remove((received + "/TOOLS1.ZIP").c_str());
    std::remove((received + "/GAMES1.ARC").c_str());
  }
  QuitFromMenu();
}

TEST_F(DownloadCall, XModemSendsEachFileAndNineSendsNothing) {
  Start();
  // XModem pads the last block: whole blocks arrive byte for byte.
  WriteWholeFile(Tape("TOOLS1.ZIP"), EveryByte(8 * 1024));
  WriteWholeFile(Tape("GAMES1.ARC"), EveryByte(20 * 1024));
  AtMainMenu();
  FlagAndRestore("TOOLS1.ZIP", "GAMES1.ARC", '8');
  for (const char* name : {"TOOLS1.ZIP", "GAMES1.ARC"}) {
    ASSERT_TRUE(Caller().WaitFor(std::string("Perpare to download ") + name + ".", 20000));
    ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
    EXPECT_EQ(Caller().RunReceiver({"rx", name}, received), 0) << name;
  }
  AtMainMenu();
  ExpectReceivedWhole({"TOOLS1.ZIP", "GAMES1.ARC"});

  FlagAndRestore("README.TXT", "TOOLS1.ZIP", '9');
  AtMainMenu();
  EXPECT_FALSE(PathExists(Restored("README.TXT")));
  EXPECT_FALSE(PathExists(Restored("TOOLS1.ZIP")));
  EXPECT_FALSE(PathExists(received + "/README.TXT"));
  QuitFromMenu();
}

TEST_F(DownloadCall, ZmodemThroughTheTelnetLayerKeepsEveryByte) {
  Start(LineKind::Telnet);
  WriteWholeFile(Tape("TOOLS1.ZIP"), EveryByte(300 * 1024 + 77));
  AtMainMenu();
  FlagAndRestore("TOOLS1.ZIP", "README.TXT", '1');
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received), 0);
  AtMainMenu();
  ExpectReceivedWhole({"TOOLS1.ZIP", "README.TXT"});
  QuitFromMenu();
}

// On a plain line the program holds the line itself; on a telnet line the
// door relays for it: either way a hang-up ends it.
class DownloadHangUp : public DownloadCall, public ::testing::WithParamInterface<LineKind> {};

TEST_P(DownloadHangUp, HangUpDuringTransferEndsTheCall) {
  Start(GetParam());
  WriteWholeFile(Tape("GAMES1.ARC"), EveryByte(4 * 1024 * 1024));
  AtMainMenu();
  FlagAndRestore("TOOLS1.ZIP", "GAMES1.ARC", '1');
  ASSERT_TRUE(Caller().WaitFor("Processing your request.  Please wait ...", 20000));
  EXPECT_EQ(Caller().RunReceiver({"rz"}, received, 30000, 256 * 1024), -2);
  long long hungUp = MonotonicMs();
  WaitDoor(run, 20000);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(MonotonicMs() - hungUp, 10000);
  EXPECT_EQ(ProcessesIn(door), std::vector<std::string>{});
  EXPECT_NE(ReadWholeFile(root.path + "/pcb/CALLER").find("Carrier Lost ..."), std::string::npos);
  // The restored files are gone and the door's working copies removed.
  EXPECT_FALSE(PathExists(Restored("TOOLS1.ZIP")));
  EXPECT_FALSE(PathExists(Restored("GAMES1.ARC")));
  EXPECT_FALSE(PathExists(door + "/sales.sys"));
  EXPECT_EQ(ReadWholeFile(root.path + "/pcb/PCBOARD.SYS").size(), 128u);
}

INSTANTIATE_TEST_SUITE_P(Lines, DownloadHangUp, ::testing::Values(LineKind::Fd, LineKind::Telnet),
                         [](const auto& param) { return LineKindName(param.param); });

}  // namespace
