/*
 * Checks the scripted caller against a test that plays the door on the other end of a socketpair,
 * then checks each kind of caller line against a shell child started as the door. Pair gives each
 * test a fresh caller. What the door writes sits on the socket until one of the caller's read
 * calls (ReadFor, ReadAvailable, WaitFor, Send) takes it in. The forking test keeps the door's
 * descriptor in its child, so it kills and reaps the child before comparing.
 */
#include "e2e/scripted_caller.h"

#include "e2e/remote_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A scripted caller on one end of a socketpair; the test plays the door.
struct Pair {
  explicit Pair(bool telnet) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door = sv[1];
    // The caller takes sv[0] for both directions; sv[1] stays with the test as the door's end and
    // is closed by the destructor unless a test closed it and set door to -1.
    caller = std::make_unique<ScriptedCaller>(sv[0], sv[0], telnet);
  }
  ~Pair() {
    if (door >= 0) close(door);
  }
  void DoorSends(const std::string& bytes) {
    // One write of the whole string; the assertion fails the test if the socket took fewer bytes.
    ASSERT_EQ(write(door, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string DoorReads() {
    char buf[256];
    // A single read of up to 256 bytes, enough for the short sends here; end of line or an error
    // gives an empty string.
    ssize_t n = read(door, buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : std::string();
  }
  int door = -1;
  std::unique_ptr<ScriptedCaller> caller;
};

struct TelnetCase {
  const char* name;
  std::string fromDoor;
  std::string seen;
  std::string commands;
};

TEST(ScriptedCaller, TelnetPeerRemovesCommandsAndUndoublesIac) {
  // Each case gives the bytes the door sends, what the caller should see, and the commands kept;
  // in the sub-negotiation case the doubled 0xFF inside it stays doubled in the commands, and
  // everything up to the closing IAC SE is dropped from what is seen.
  const TelnetCase cases[] = {
      {"plain text", "abc", "abc", ""},
      {"doubled 0xFF is one byte", "a\xFF\xFF" "b", "a\xFF" "b", ""},
      {"option negotiation", "a\xFF\xFB\x01" "b\xFF\xFD\x03" "c", "abc", "\xFF\xFB\x01\xFF\xFD\x03"},
      {"sub-negotiation", "a\xFF\xFA\x18\x01\xFF\xFF\xFF\xF0" "b", "ab",
       "\xFF\xFA\x18\x01\xFF\xFF\xFF\xF0"},
      {"two-byte command", "a\xFF\xF1" "b", "ab", "\xFF\xF1"},
  };
  for (const auto& c : cases) {
    Pair pair(true);
    // Byte by byte, so a command split across reads is decoded the same way.
    for (char b : c.fromDoor) {
      pair.DoorSends(std::string(1, b));
      // A short read after each byte lets a command arrive split over several reads.
      pair.caller->ReadFor(2);
    }
    pair.caller->ReadAvailable();
    EXPECT_EQ(pair.caller->Received(), c.seen) << c.name;
    EXPECT_EQ(pair.caller->TelnetCommands(), c.commands) << c.name;
    // The raw stream must match what the door sent, whatever the decoder removed.
    EXPECT_EQ(pair.caller->RawReceived(), c.fromDoor) << c.name;
  }
}

TEST(ScriptedCaller, KeysAreDoubledOnlyOnTelnet) {
  for (bool telnet : {false, true}) {
    Pair pair(telnet);
    ASSERT_TRUE(pair.caller->Send("a\xFF" "b"));
    EXPECT_EQ(pair.DoorReads(), telnet ? "a\xFF\xFF" "b" : "a\xFF" "b") << telnet;
    // SendRaw passes the IAC command through untouched in both modes.
    ASSERT_TRUE(pair.caller->SendRaw("\xFF\xF3"));
    EXPECT_EQ(pair.DoorReads(), "\xFF\xF3") << telnet;
  }
}

TEST(ScriptedCaller, WaitForMovesOnAndGivesUpAtItsDeadline) {
  Pair pair(false);
  pair.DoorSends("More: one\r\nMore: two");
  EXPECT_TRUE(pair.caller->WaitFor("More:", 1000));
  // Each successful wait moves the search point past its match: the first finds the first More:,
  // this one the one after CR LF, leaving " two" unmatched.
  EXPECT_TRUE(pair.caller->WaitFor("More:", 1000));
  EXPECT_EQ(pair.caller->Unmatched(), " two");
  long long start = MonotonicMs();
  // No third More: arrives, so the wait must run its whole 200 ms; 190 allows for clock
  // granularity.
  EXPECT_FALSE(pair.caller->WaitFor("More:", 200));
  long long spent = MonotonicMs() - start;
  EXPECT_GE(spent, 190);
  EXPECT_LT(spent, 2000);
  // CR LF moved the terminal to its second row, which holds the second prompt.
  EXPECT_EQ(pair.caller->Screen().RowText(2), "More: two");
}

TEST(ScriptedCaller, SeesTheHangUpAndFailsToSendAfterIt) {
  Pair pair(false);
  pair.DoorSends("bye");
  close(pair.door);
  pair.door = -1;
  EXPECT_TRUE(pair.caller->WaitForHangUp(1000));
  EXPECT_EQ(pair.caller->Received(), "bye");
  // After the hang-up a send fails, and so does a wait, well inside their deadlines.
  EXPECT_FALSE(pair.caller->Send("x", 500));
  EXPECT_FALSE(pair.caller->WaitFor("never", 50));
}

TEST(ScriptedCaller, SendDoesNotDeadlockWhenTheDoorWritesBack) {
  // The door echoes everything; a large send must keep reading the echo.
  Pair pair(false);
  // The forked child inherits the door's descriptor and echoes until the line closes or a write
  // falls short.
  pid_t echo = fork();
  if (echo == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(pair.door, buf, sizeof buf)) > 0)
      if (write(pair.door, buf, n) != n) break;
    _exit(0);
  }
  // One MiB is more than the socket buffers hold, so if Send did not read the echo while writing,
  // the child would block writing back and both ends would stall.
  const std::string big(1 << 20, 'k');
  EXPECT_TRUE(pair.caller->Send(big, 10000));
  long long deadline = MonotonicMs() + 5000;
  while (pair.caller->Received().size() < big.size() && MonotonicMs() < deadline)
    pair.caller->ReadFor(20);
  kill(echo, SIGKILL);
  waitpid(echo, nullptr, 0);
  EXPECT_EQ(pair.caller->Received(), big);
}

// Every line kind reaches a child as the door would find it: the shell plays
// the door, greets, reads one line and answers it, then exits with 3.
TEST(RemoteCallLine, EveryKindCarriesBothWays) {
  // KORVA_COM1 tells the shell how to reach the line: stdio uses its own input and output, fd: and
  // telnet: carry a descriptor number after the colon, and anything else is a path opened
  // read-write; descriptors 3 and 4 then serve as input and output.
  const char* script =
      "case \"$KORVA_COM1\" in\n"
      "  stdio) exec 3<&0 4>&1 ;;\n"
      "  fd:*|telnet:*) n=${KORVA_COM1#*:}; eval \"exec 3<&$n 4>&$n\" ;;\n"
      "  *) exec 3<>\"$KORVA_COM1\" 4>&3 ;;\n"
      "esac\n"
      "printf 'hello ' >&4; read x <&3; printf 'got %s' \"$x\" >&4; exit 3\n";
  char folder[] = "/tmp/korva-line-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (LineKind kind : {LineKind::Fd, LineKind::Telnet, LineKind::StdioPipes,
                        LineKind::StdioSocket, LineKind::Pty}) {
    RemoteLine line = OpenCallerLine(kind);
    ASSERT_TRUE(line.caller) << LineKindName(kind);
    DoorRun run = StartDoor("/bin/sh", {"-c", script}, folder,
                            {"KORVA_COM1=" + line.comSetting}, line);
    ScriptedCaller& caller = *line.caller;
    EXPECT_TRUE(caller.WaitFor("hello ", 5000)) << LineKindName(kind);
    EXPECT_TRUE(caller.Send("abc\n")) << LineKindName(kind);
    EXPECT_TRUE(caller.WaitFor("got abc", 5000)) << LineKindName(kind) << caller.Received();
    WaitDoor(run, 5000, &caller);
    EXPECT_FALSE(run.timedOut) << LineKindName(kind);
    EXPECT_EQ(run.exitCode, 3) << LineKindName(kind);
    // The door's exit closes its end of the line, which the caller sees as a hang-up.
    EXPECT_TRUE(caller.WaitForHangUp(2000)) << LineKindName(kind);
  }
  std::string rm = std::string("rm -rf ") + folder;
  EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(RemoteCallLine, AHungDoorIsKilledAtTheDeadline) {
  RemoteLine line = OpenCallerLine(LineKind::Fd);
  // The door never reads or writes, so only the 300 ms deadline ends the wait.
  DoorRun run = StartDoor("/bin/sh", {"-c", "sleep 30"}, "/tmp", {}, line, "/dev/null");
  long long start = MonotonicMs();
  WaitDoor(run, 300, line.caller.get());
  EXPECT_TRUE(run.timedOut);
  EXPECT_LT(MonotonicMs() - start, 5000);
}

}  // namespace
