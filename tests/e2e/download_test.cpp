// Downloads through the real door: files flagged by a remote caller are
// restored by the tape program (korva_tape) and received by Debian's rz, rb or rx
// on the caller's side of a socket pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/download_call.h"

namespace {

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
  FlagAndRestore("TOOLS1.ZIP", "README.TXT/1", '1');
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
