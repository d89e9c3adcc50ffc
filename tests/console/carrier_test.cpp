/*
 * Tests the idle and carrier handling of a remote call over the fixture's line. It covers the idle
 * watch's bells and time-out, CheckCarrier's two seconds of grace, how GetKey and InputLine end
 * the call after carrier loss or a hang-up signal, the wait HangUp makes, going off-hook, the
 * forced disconnect, and logging a silent carrier loss once. All waits are read back as elapsed
 * milliseconds of the fake clock.
 */
#include "console/carrier.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "callerio/call_fixture.h"
#include "callerio/input.h"
#include "kit/boardfiles.h"
#include "platform/clock.h"
#include "platform/linedev.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "support/timing.h"

namespace {

class CarrierTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    GoRemote();
    door.RunMode = '-';
  }

  // Looks for the text anywhere in rows 1 to 25.
  static bool ScreenShows(const std::string& text) {
    for (int row = 1; row <= 25; row++) {
      if (ScreenRowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Runs the idle watch once in each second after the start of the watch;
  // returns the seconds that beeped.
  std::vector<int> IdleSeconds(IdleWatch& watch, int from, int to) {
    std::vector<int> bells;
    // watch.Start is in seconds of the day. Targets wrap at 86400000 ms, one day, so a watch
    // started before midnight keeps counting into the next day.
    int64_t startMs = int64_t{watch.Start} * 1000;
    for (int second = from; second <= to; second++) {
      int64_t target = (startMs + second * 1000) % 86400000;
      // Adding a day before the modulo keeps the step positive across midnight. For example, at
      // 86399000 ms with target 1000 the clock advances 2000 ms.
      AdvanceFakeClock((target - MsOfDay() + 86400000) % 86400000);
      IdleWatchPass(watch);
      // Sent() gives only what went out since it was last read, so a bell found here was rung in
      // this second.
      if (Sent().find('\a') != std::string::npos) bells.push_back(second);
    }
    return bells;
  }
};

TEST_F(CarrierTest, IdleCallerHearsBellsThenTimesOut) {
  door.Board.KbdTimeout = 3;
  IdleWatch watch;
  StartIdleWatch(watch);
  // The bells come at 55, 58, 62 and 90 seconds past each minute of the watch (115, 118, 122, 150,
  // and so on). KbdTimeout 3 stops them at second 180.
  EXPECT_EQ(IdleSeconds(watch, 1, 179),
            (std::vector<int>{55, 58, 62, 90, 115, 118, 122, 150, 175, 178}));
  std::string dump = dir + "/screen.txt";
  AdvanceFakeClock(1000);  // second 180
  // The time-out ends the program with code 0, so EXPECT_EXIT runs the pass in a child process.
  // The child writes its screen to the dump file, which the parent then reads.
  EXPECT_EXIT(
      {
        setenv("KORVA_SCREEN_DUMP", dump.c_str(), 1);
        InitScreenDump();
        IdleWatchPass(watch);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_NE(ReadFile("screen.txt").find("Keyboard Time Expired!"), std::string::npos);
}

TEST_F(CarrierTest, WithoutATimeOutTheBellsGoOn) {
  IdleWatch watch;
  StartIdleWatch(watch);
  std::vector<int> bells = IdleSeconds(watch, 1, 400);
  // The first ten bells match the time-out case; bells 11 to 14 show the same pattern going on
  // past second 180.
  EXPECT_EQ(std::vector<int>(bells.begin() + 10, bells.begin() + 14),
            (std::vector<int>{182, 210, 235, 238}));
}

TEST_F(CarrierTest, ChatRestartsTheIdleCount) {
  door.Board.KbdTimeout = 3;
  // An active chat keeps restarting the count, so no bell comes in 400 seconds.
  door.ChatActive = true;
  IdleWatch watch;
  StartIdleWatch(watch);
  EXPECT_EQ(IdleSeconds(watch, 1, 400), std::vector<int>{});
}

TEST_F(CarrierTest, IdleCountRestartsAtMidnight) {
  // The watch starts at 23:59:00, so midnight falls at second 60. Only 55 and 58 ring before it;
  // after the restart, seconds 60 to 110 are 0 to 50 into the new count, below the first bell, and
  // no time-out comes.
  UseFakeClock(ClockTime{2026, 3, 15, 23, 59, 0, 0});
  door.Board.KbdTimeout = 1;
  IdleWatch watch;
  StartIdleWatch(watch);
  EXPECT_EQ(IdleSeconds(watch, 1, 110), (std::vector<int>{55, 58}));
}

TEST_F(CarrierTest, CarrierCheckGivesTwoSecondsOfGrace) {
  // A one-second drop is ridden out within the grace. A lost carrier ends the call after at least
  // 2000 ms, showing the message except in mode R. A local call, or a CloseState of -77, returns
  // at once.
  struct Case {
    const char* name;
    int backAfterMs;  // -1: never
    char runMode;
    bool local;
    int16_t closeState;
    bool ended;
    bool message;
    bool waited;
  } cases[] = {
      {"short drop", 1000, '-', false, -99, false, false, true},
      {"lost", -1, '-', false, -99, true, true, true},
      {"lost, mode N", -1, 'N', false, -99, true, true, true},
      {"lost, mode R", -1, 'R', false, -99, true, false, true},
      {"local call", -1, '-', true, -99, false, false, false},
      {"after the log-off record", -1, '-', false, -77, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAllModulesForTest();
    SetCallFlags();
    GoRemote();
    door.RunMode = c.runMode;
    door.LocalMode = c.local;
    door.CloseState = c.closeState;
    line->carrier = false;
    // carrierBackMs is the fake-clock time of day at which the line's carrier returns; -1 keeps it
    // away.
    line->carrierBackMs = c.backAfterMs < 0 ? -1 : MsOfDay() + c.backAfterMs;
    int32_t start = MsOfDay();
    CheckCarrier();
    EXPECT_EQ(door.CallEnded, c.ended);
    EXPECT_EQ(ScreenShows("Carrier Lost ..."), c.message);
    EXPECT_EQ(MsOfDay() - start >= 2000, c.waited);
    // InCheckCarrier is cleared whichever way CheckCarrier returns.
    EXPECT_FALSE(door.InCheckCarrier);
  }
}

TEST_F(CarrierTest, CarrierLostWhileWaitingEndsTheCallSilently) {
  line->carrier = false;
  // GetKey gives CarrierLostKey and ends the call without the message, and a second GetKey gives
  // the same key again.
  EXPECT_EQ(GetKey(), CarrierLostKey);
  EXPECT_TRUE(door.CallEnded);
  EXPECT_FALSE(ScreenShows("Carrier Lost"));
  EXPECT_EQ(GetKey(), CarrierLostKey);
}

// The board ends a door with SIGHUP and then SIGTERM; a local call has no
// carrier to lose, yet it must end all the same.
TEST_F(CarrierTest, HangUpSignalEndsTheCallInEveryMode) {
  // InstallLineSignals hooks SIGHUP and SIGTERM. raise runs the handler before it returns, so the
  // request is pending for the checks that follow.
  InstallLineSignals();
  for (int sig : {SIGHUP, SIGTERM}) {
    for (bool local : {true, false}) {
      SCOPED_TRACE(std::string(local ? "local " : "remote ") + std::to_string(sig));
      ResetAllModulesForTest();
      SetCallFlags();
      door.RunMode = '-';
      door.LocalMode = local;
      // A remote caller on a real line, which reports the request as a lost carrier.
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
      if (!local) SetCallerLine(OpenLineDevice("fd:" + std::to_string(pair[0])));
      raise(sig);
      // The pending request shows as a waiting key and reads as CarrierLostKey, both for the local
      // call and for the socket-pair line.
      EXPECT_TRUE(KeyWaiting());
      EXPECT_EQ(GetKey(), CarrierLostKey);
      EXPECT_TRUE(door.CallEnded);

      door.CallEnded = false;
      std::string buf = "kept";
      // InputLine leaves buf as it was and ends the call again.
      InputLine(buf, 20);
      EXPECT_EQ(buf, "kept");
      EXPECT_TRUE(door.CallEnded);

      door.CallEnded = false;
      // CheckCarrier ends the call and shows "Carrier Lost ..." even on the local call.
      CheckCarrier();
      EXPECT_TRUE(door.CallEnded);
      EXPECT_TRUE(ScreenShows("Carrier Lost ..."));
      SetCallerLine(nullptr);
      for (int fd : pair) close(fd);
    }
  }
  // Clears the request left by the last raise.
  ClearHangUpRequest();
}

TEST_F(CarrierTest, HangUpWaitsOnlyForAModemAtAnotherSpeed) {
  struct Case {
    bool serial;
    std::string connect, port;
    bool waits;
  } cases[] = {
      {true, "2400 ", "19200", true},
      {true, "19200", "19200", false},
      {false, "TELNE", "19200", false},
  };
  for (const Case& c : cases) {
    line->serialDevice = c.serial;
    line->dtr = true;
    // The fields are written in place without a terminator; every string here is five characters,
    // so each case fully overwrites the last.
    std::copy(c.connect.begin(), c.connect.end(), door.PcbSys.begin() + pcbsys::ConnectSpeed);
    std::copy(c.port.begin(), c.port.end(), door.PcbSys.begin() + pcbsys::PortSpeed);
    int32_t start = MsOfDay();
    HangUp();
    EXPECT_EQ(MsOfDay() - start >= 5000, c.waits) << c.connect;
    EXPECT_FALSE(line->dtr);
  }
}

TEST_F(CarrierTest, GoingOffHook) {
  door.Board.ModemOffHook = "ATH1M0";
  line->dtr = true;
  GoOffHook();
  EXPECT_FALSE(line->dtr);
  EXPECT_TRUE(door.IgnoreCts);
  // GoOffHook drops DTR, sets IgnoreCts, and sends two CR LF pairs and a CR, then the modem string
  // ending in CR.
  EXPECT_EQ(Sent(), "\r\n\r\n\rATH1M0\r");
  EXPECT_TRUE(ScreenShows("Going Off-Hook ..."));

  // After the reset the call is local, so GoOffHook neither advances the fake clock nor shows the
  // message.
  ResetAllModulesForTest();
  int32_t start = MsOfDay();
  GoOffHook();  // a local call
  EXPECT_EQ(MsOfDay(), start);
  EXPECT_FALSE(ScreenShows("Going Off-Hook"));
}

TEST_F(CarrierTest, ForcedDisconnect) {
  // ForcedDisconnect ends the call and sends its message framed by CR LF.
  ForcedDisconnect();
  EXPECT_TRUE(door.CallEnded);
  EXPECT_EQ(Sent(), "\r\nAutomatic Disconnect Completed!\r\n");
}

}  // namespace

namespace {

// Where the door writes the caller log alone, a hang-up is logged once
// however it was noticed: on output ("Carrier Lost ..." already written), at
// a prompt (silently), or not at all while the caller is still there.
TEST_F(CarrierTest, ASilentHangUpIsLoggedOnceAtTheClose) {
  // Both ways of noticing a lost carrier give one log line, however often LogSilentCarrierLoss
  // runs; a caller still on the line gives none.
  struct Case {
    const char* name;
    bool gone;
    bool noticedOnOutput;
    int lines;
  } cases[] = {
      {"noticed at a prompt", true, false, 1},
      {"noticed on output", true, true, 1},
      {"caller still there (time used up)", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAllModulesForTest();
    SetCallFlags();
    GoRemote();
    door.RunMode = '-';
    door.Board.CallerLogPath = "CALLER";
    // Removes a CALLER file left by the previous case; the current directory is the test folder.
    std::remove("CALLER");
    line->carrier = !c.gone;
    if (c.noticedOnOutput) {
      CheckCarrier();
    } else if (c.gone) {
      EXPECT_EQ(GetKey(), CarrierLostKey);
    }
    // Called twice so the test shows the second call adds nothing.
    LogSilentCarrierLoss();
    LogSilentCarrierLoss();
    std::string log = FileExists("CALLER") ? ReadFile("CALLER") : "";
    size_t count = 0;
    // Counts every occurrence, each search starting one past the last hit.
    for (size_t at = log.find("Carrier Lost"); at != std::string::npos;
         at = log.find("Carrier Lost", at + 1))
      ++count;
    if (count > 0) {
      // Any line written holds the text with six spaces before it and three after.
      EXPECT_NE(log.find("      Carrier Lost ...   "), std::string::npos) << log;
    }
    EXPECT_EQ(count, static_cast<size_t>(c.lines)) << log;
  }
}

}  // namespace
