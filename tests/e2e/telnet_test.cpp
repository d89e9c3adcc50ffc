// The telnet layer of a telnet:N line with real clients: Debian's telnet
// (on a pty, over TCP) is put in character mode without local echo by the
// door's offer, and a client that refuses every option still gets its call.
#include <gtest/gtest.h>

#include <string>

#include "e2e/door_call.h"
#include "e2e/telnet_client.h"

namespace {

const std::string Offer = "\xFF\xFB\x01\xFF\xFB\x03";  // WILL ECHO, WILL SUPPRESS-GO-AHEAD

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TelnetCall : public DoorCall {
 protected:
  void MakeBoard() { ASSERT_TRUE(BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60"})); }
};

// One key selects at the main menu, and what the caller types shows once: the
// door's echo, not the client's.
TEST_F(TelnetCall, DebianTelnetSendsEachKeyAndLeavesTheEchoToTheDoor) {
  if (!TelnetClient::Available()) GTEST_SKIP() << "telnet is not installed";
  MakeBoard();
  TelnetClient client;
  ASSERT_TRUE(client.Connect(line));
  StartOnLine();
  ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000)) << Caller().Received();
  ASSERT_TRUE(Caller().Send("T"));  // no Enter
  ASSERT_TRUE(Caller().WaitFor("Enter Search Text", 10000)) << Caller().Unmatched();
  ASSERT_TRUE(Caller().WaitFor("Quit]: ", 10000));
  ASSERT_TRUE(Caller().Send("qz"));
  ASSERT_TRUE(Caller().WaitFor("qz", 10000)) << Caller().Unmatched();
  Caller().ReadFor(500);  // a second echo would come meanwhile
  EXPECT_EQ(Count(Caller().Unmatched(), "q") + Count(Caller().Unmatched(), "z"), 0) << Caller().Unmatched();
  ASSERT_TRUE(Caller().Send("\r"));
  Answer("Filename(s) to flag:", "\r");
  ASSERT_TRUE(Caller().WaitFor("Selection: "));
  ASSERT_TRUE(Caller().Send("Q"));
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(Caller().Received(), "qz"), 1) << Caller().Received();
}

// The door offers once, and a refusal ends the matter: no answer to an
// answer, and the call goes on as before.
TEST_F(TelnetCall, ClientThatRefusesEveryOptionStillGetsTheMenu) {
  MakeBoard();
  OpenLine(LineKind::Telnet);
  StartOnLine();
  ASSERT_TRUE(Caller().WaitFor("Selection: ", 20000));
  EXPECT_EQ(Caller().TelnetCommands(), Offer);
  // DONT ECHO, DONT SUPPRESS-GO-AHEAD, WONT BINARY, WONT TERMINAL-TYPE
  ASSERT_TRUE(Caller().SendRaw(std::string("\xFF\xFE\x01\xFF\xFE\x03\xFF\xFC\x00\xFF\xFC\x18", 12)));
  Answer("", "F");
  ASSERT_TRUE(Caller().WaitFor("Volumes on line"));
  Answer("Selection: ", "\r");
  QuitAtTheMenu();
  EXPECT_EQ(Caller().TelnetCommands(), Offer);
}

}  // namespace
