// The library as a remote caller uses it through the real door: the Files
// menu with flagging, the text search, and the "/NDX" index builder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/door_call.h"

namespace {

std::string More(const std::string& text) {
  return std::string(31, ' ') + "| " + text;
}

class LibraryCall : public DoorCall {
 protected:
  void Start(const std::vector<std::string>& settings) {
    std::vector<std::string> all = {"connect=19200", "logon=09:30", "timelimit=60"};
    all.insert(all.end(), settings.begin(), settings.end());
    ASSERT_TRUE(BuildBoard(root.path, all));
    OpenLine();
    StartOnLine();
  }
  // What the caller received from position from on.
  std::string ReceivedFrom(size_t from) { return Caller().Received().substr(from); }
};

TEST_F(LibraryCall, FilesMenuListingColoursAndFlagging) {
  std::vector<std::string> listing = {"  Files of volume 1"};
  for (int i = 1; i <= 30; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "E%02d.ZIP", i);
    listing.push_back(Entry(name, "file number " + std::to_string(i)));
  }
  listing.insert(listing.begin() + 2, More("continued at 32"));
  Start({});
  WriteWholeFile(door + "/lists/VOL001.LST", Crlf(listing));

  Answer("Selection: ", "F");
  Answer("Selection: ", "1\r");
  Answer("More:", "F\r");
  Answer("Filename(s) to flag:", "e05.zip\r");
  Answer("More:", "\r");
  ASSERT_TRUE(Caller().WaitFor("E30.ZIP", 10000));
  Answer("Flagged files: E05.ZIP/001", "");
  Answer("Filename(s) to flag:", "E28.ZIP E29.ZIP\r");
  Answer("Selection: ", "X\r");
  Answer("Flagged files: E05.ZIP/001 E28.ZIP/001 E29.ZIP/001", "");
  Answer("Filename(s) to flag:", "U\r");
  size_t afterClear = Caller().Received().size();
  Answer("Selection: ", "0\r");
  Answer("Filename(s) to flag:", "\r");
  EXPECT_EQ(ReceivedFrom(afterClear).find("Flagged files:"), std::string::npos);
  Answer("Selection: ", "\r");
  QuitAtTheMenu();

  const std::string& got = Caller().Received();
  // Name, size and date in magenta, green and red; the description plain; a
  // continuation with its "|" at 32 coloured alike, the "|" blanked.
  EXPECT_NE(got.find("\x1b[1;35mE01.ZIP      \x1b[1;32m     1234\x1b[1;31m  01-02-93"),
            std::string::npos);
  EXPECT_NE(got.find("\x1b[1;31m" + std::string(10, ' ')), std::string::npos);
  EXPECT_NE(got.find("\x1b[1;37m  Files of volume 1"), std::string::npos);
}

TEST_F(LibraryCall, TextSearchShowsWholeEntries) {
  std::vector<std::string> one = {" Volume one",
                                  Entry("ALPHA.ZIP", "tools"),
                                  More("first"),
                                  More("second"),
                                  More("has ZIPPO"),
                                  More("fourth"),
                                  Entry("GAMMA.ZIP", "COMMON one"),
                                  More("gamma more"),
                                  Entry("DELTA.ZIP", "common two"),
                                  More("delta more"),
                                  Entry("EPS.ZIP", "other"),
                                  More("eps more"),
                                  Entry("LAST1.ZIP", "last of one"),
                                  More("last more")};
  std::vector<std::string> two = {" TOPWORD heading of two"};
  for (int i = 1; i <= 30; i++) two.push_back(Entry("H" + std::to_string(10 + i) + ".ZIP", "hit"));
  Start({"graphics=N"});
  WriteWholeFile(door + "/lists/VOL001.LST", Crlf(one));
  WriteWholeFile(door + "/lists/VOL002.LST", Crlf(two));

  struct Case {
    const char* typed;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      // Each volume's hits under its number and title (the listing's first line).
      {"zippo\r", {"  Volume 001: Volume one", one[1], one[2], one[3], one[4], one[5]}},
      {"common\r", {"  Volume 001: Volume one", one[6], one[7], one[8], one[9]}},
      // A hit at the top of a listing shows nothing of the volume before it.
      {"topword\r", {"  Volume 002: TOPWORD heading of two", two[0]}},
  };
  auto asShown = [](std::string l) {
    size_t bar = l.find('|');
    if (l[0] == ' ' && bar != std::string::npos) l[bar] = ' ';
    return l;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Answer("Selection: ", "T");
    Answer("Enter Search Text", c.typed);
    size_t from = Caller().Received().size();
    Answer("Filename(s) to flag:", "\r");
    std::string results = ReceivedFrom(from);
    std::vector<std::string> shown;
    for (const std::string& l : c.shown) shown.push_back(asShown(l));
    std::string block = Crlf(shown);
    EXPECT_NE(results.find("\x1b[2J\x1b[H" + block), std::string::npos) << results;
    EXPECT_EQ(results.find(block), results.rfind(block)) << results;
  }

  Answer("Selection: ", "T");
  Answer("Enter Search Text", "hit\r");
  Answer("More:", "N\r");
  size_t afterNo = Caller().Received().size();
  Answer("Filename(s) to flag:", "\r");
  EXPECT_EQ(ReceivedFrom(afterNo).find("H40.ZIP"), std::string::npos);

  Answer("Selection: ", "T");
  Answer("Enter Search Text", "hit ns\r");
  size_t nonStop = Caller().Received().size();
  Answer("H40.ZIP", "");
  Answer("Filename(s) to flag:", "\r");
  EXPECT_EQ(ReceivedFrom(nonStop).find("More:"), std::string::npos);
  QuitAtTheMenu();
}

TEST(LibraryIndex, NdxOnAGeneratedLibraryEqualsTheRecordRules) {
  TempFolder folder;
  // The project's library generator, built beside the door.
  std::string korva = KorvaBinary();
  std::string generator = korva.substr(0, korva.rfind('/') + 1) + "mklibrary";
  ASSERT_TRUE(PathExists(generator)) << generator;
  std::string command = "'" + generator + "' '" + folder.path +
                        "/lib' --volumes 12 --entries 300 --seed 7 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The listings have each kind of line the index rule must tell apart.
  std::string summary = ReadWholeFile(folder.path + "/lib/LIBRARY.TXT");
  for (const char* kind :
       {"bare entry lines", "entries without a description", "continuation lines", "heading lines",
        "empty lines", "lines over 80 columns"}) {
    size_t at = summary.find(std::string(kind) + " ");
    ASSERT_NE(at, std::string::npos) << kind;
    EXPECT_GT(std::atoi(summary.c_str() + at + std::string(kind).size() + 1), 0) << kind;
  }
  DoorProcess ndx = RunDoor({{"/ndx", folder.path + "/built.ndx", folder.path + "/lib/VOLUMES.LST"},
                             folder.path,
                             {},
                             "",
                             {},
                             20000});
  EXPECT_EQ(ndx.exitCode, 0);
  std::string built = ReadWholeFile(folder.path + "/built.ndx");
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(built == ReadWholeFile(folder.path + "/lib/reference.ndx"));
}

// A blank line at the end of the volume list ends the search's walk over
// the list, as it ends the Files menu's.
TEST_F(LibraryCall, BlankLineAtTheEndOfTheVolumeListEndsTheSearch) {
  Start({});
  WriteWholeFile(door + "/volumes.lst", ReadWholeFile(door + "/volumes.lst") + "\r\n");
  Answer("Selection: ", "T");
  Answer("Enter Search Text", "ZZZNOWHERE\r");
  Answer("Filename(s) to flag:", "\r");
  QuitAtTheMenu();
  EXPECT_EQ(Caller().Received().find("Fatal Error"), std::string::npos);
}

// True once the process has the file open (a marker that it reads it).
bool HasOpen(pid_t pid, const std::string& path) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 64; ++fd) {
    char target[256];
    ssize_t n = readlink((dir + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, n) == path) return true;
  }
  return false;
}

bool OpensWithin(pid_t pid, const std::string& path, int ms) {
  for (long long end = MonotonicMs() + ms; MonotonicMs() < end; usleep(10000))
    if (HasOpen(pid, path)) return true;
  return false;
}

// A listing that never ends a line (a device named by mistake) is read until
// the board's hang-up signal, which then ends the search's call and the
// index build.
TEST_F(LibraryCall, SearchOverADeviceEndsOnTheHangUpSignal) {
  Start({});
  std::string list = ReadWholeFile(door + "/volumes.lst");
  WriteWholeFile(door + "/volumes.lst", list + "003/tapes/vol3\r\n/dev/zero\r\n");
  Answer("Selection: ", "T");
  Answer("Enter Search Text", "ZZZNOWHERE\r");
  ASSERT_TRUE(OpensWithin(run.pid, "/dev/zero", 10000));
  kill(run.pid, SIGTERM);
  long long start = MonotonicMs();
  WaitDoor(run, 5000, line.caller.get());
  EXPECT_FALSE(run.timedOut);
  EXPECT_LT(MonotonicMs() - start, 2500);
  EXPECT_EQ(run.exitCode, 0);
}

TEST(LibraryIndex, NdxStopsOnHangUpSignalsWithWholeRecords) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    TempFolder folder;
    ASSERT_TRUE(BuildBoard(folder.path, {}));
    std::string list = folder.path + "/door/volumes.lst";
    WriteWholeFile(list, ReadWholeFile(list) + "003/tapes/vol3\r\n/dev/zero\r\n");
    DoorProcess ndx =
        LaunchDoor({{"/NDX", folder.path + "/built.ndx", list}, folder.path, {}, "", {}, 20000});
    ASSERT_GT(ndx.pid, 0);
    ASSERT_TRUE(OpensWithin(ndx.pid, "/dev/zero", 10000));
    kill(ndx.pid, sig);
    long long start = MonotonicMs();
    FinishDoor(ndx, 5000);
    EXPECT_FALSE(ndx.timedOut);
    EXPECT_LT(MonotonicMs() - start, 2500);
    EXPECT_EQ(ndx.exitCode, 1);
    // The two volumes read before the device are in the index.
    std::string built = ReadWholeFile(folder.path + "/built.ndx");
    EXPECT_GT(built.size(), 0u);
    EXPECT_EQ(built.size() % 98, 0u);
  }
}

// A full disk (here a file-size limit) during the build leaves only whole
// records in the index.
TEST(LibraryIndex, NdxOnAFullDiskWritesWholeRecordsOnly) {
  TempFolder folder;
  ASSERT_TRUE(BuildBoard(folder.path, {}));
  std::vector<std::string> entries = {" Many files"};
  for (int i = 0; i < 1200; i++) entries.push_back(Entry("F" + std::to_string(i) + ".ZIP", "x"));
  std::string list = folder.path + "/many.lst";
  WriteWholeFile(folder.path + "/many.txt", Crlf(entries));
  WriteWholeFile(list, Crlf({"001/tapes/many", folder.path + "/many.txt"}));
  // Room for 700 records and a part of the next, cut inside a record.
  const rlim_t room = 98 * 700 + 50;
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited{room, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  DoorProcess ndx = LaunchDoor({{"/NDX", folder.path + "/built.ndx", list},
                                folder.path,
                                {"KORVA_CLOCK=2026-03-14 10:00:00x1000"},
                                "",
                                {},
                                20000});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  FinishDoor(ndx, 20000);
  EXPECT_EQ(ndx.exitCode, 101);  // the run-time error of a failed write
  std::string built = ReadWholeFile(folder.path + "/built.ndx");
  EXPECT_GT(built.size(), 98u * 668);
  EXPECT_EQ(built.size() % 98, 0u) << built.size();
}

}  // namespace
