// Volume requests through the real door: R at the main menu, the request
// posted into the board's message base (read back with tools/msgread.py), the
// "/V" view of one volume, the waits for a board node's mark and another
// process's lock, and the requests kept beside the door when the base cannot
// take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/board_bytes.h"
#include "e2e/door_call.h"

namespace {

const char* const RequestPrompt = "Blank = Quit ]:";
const char* const KeptNotice = "Your request could not be posted; it was kept for the sysop.";
const char* const WaitNotice = "Waiting for the message base...";
// What "12 15" is written as, in the request file's format.
const char* const RequestFileText =
    "\r\n"
    "The Following Volumes Have Been Requested for the Korva Door:\r\n"
    "\r\n"
    "         - 12 15\r\n"
    "\r\n";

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

// The messages a listing shows, each with its header and text lines: what a
// reader finds through the index.
std::vector<std::string> ListedMessages(const std::string& listing) {
  std::vector<std::string> messages;
  size_t at = 0;
  while ((at = listing.find("message ", at)) != std::string::npos) {
    if (at > 0 && listing[at - 1] != '\n') {
      at++;
      continue;
    }
    size_t end = at;
    do {
      end = listing.find('\n', end) + 1;
    } while (end < listing.size() && listing.compare(end, 8, "message ") != 0 &&
             listing.compare(end, 8, "problem:") != 0);
    messages.push_back(listing.substr(at, end - at));
    at = end;
  }
  return messages;
}

// A text without its blanks and line ends: caller-log records are cut at
// blanks, and the test folder's paths hold none.
std::string Squeezed(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == ' ' || c == '\r' || c == '\n'; }),
             text.end());
  return text;
}

// Holds the base's lock as another node does while it posts: an fcntl lock
// on the header block, through a descriptor of its own. The descriptor (the
// lock goes with it when closed), -1 when the lock is not had.
int LockHeaderBlock(const std::string& base) {
  int holder = open(base.c_str(), O_RDWR | O_CLOEXEC);
  if (holder < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 128;
  if (fcntl(holder, F_OFD_SETLK, &lock) != 0) {
    close(holder);
    return -1;
  }
  return holder;
}

class RequestCall : public DoorCall {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        BuildBoard(root.path, {"connect=19200", "logon=09:30", "timelimit=60", "volumes=3"}));
    base = root.path + "/pcb/MSGS/CONF1";
  }
  // Starts the door, through program (and its leading arguments) when given,
  // with env's NAME=value settings added.
  void Start(const std::string& clock = "2026-03-14 10:00:00",
             std::vector<std::string> program = {}, std::vector<std::string> env = {}) {
    OpenLine();
    std::string binary = KorvaBinary();
    std::vector<std::string> args = {"korva.cfg", root.path + "/pcb", "-"};
    if (!program.empty()) {
      args.insert(args.begin(), binary);
      args.insert(args.begin(), program.begin() + 1, program.end());
      binary = program[0];
    }
    env.push_back("KORVA_COM1=" + line.comSetting);
    env.push_back("KORVA_CLOCK=" + clock);
    env.push_back("KORVA_SCREEN_DUMP=" + DumpPath());
    run = StartDoor(binary, args, door, env, line);
    ASSERT_GT(run.pid, 0);
  }
  // Writes bytes over the message base at offset, in place, as a board node
  // does: the door never sees the file shorter meanwhile.
  void PatchBase(off_t offset, const std::string& bytes) {
    int fd = open(base.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    close(fd);
  }
  // A fresh board whose request conference holds three messages, with no
  // kept requests and an empty caller log.
  void BuildBoardWithMessages() {
    ASSERT_TRUE(BuildBoard(
        root.path, {"connect=19200", "logon=09:30", "timelimit=60", "volumes=3", "messages=3"}));
    for (const std::string& kept : KeptRequests()) std::remove((door + "/" + kept).c_str());
    std::remove(CallerLogPath().c_str());
  }
  std::string CallerLogPath() const { return root.path + "/pcb/CALLER"; }
  // The request files kept beside the door.
  std::vector<std::string> KeptRequests() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(door)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("response-", 0) == 0 && name.size() > 4 &&
          name.substr(name.size() - 4) == ".req")
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string DumpPath() const { return root.path + "/screen.dump"; }
  // The local screen now, as one text of its 25 rows of 80 characters: a line
  // longer than the screen reads on across the rows.
  std::string SysopScreenNow() {
    std::remove(DumpPath().c_str());
    ScreenDump dump;
    for (long long end = MonotonicMs() + 20000; !dump.valid && MonotonicMs() < end;) {
      kill(run.pid, SIGUSR1);
      Caller().ReadFor(100);
      dump = ReadScreenDump(DumpPath());
    }
    std::string text;
    for (const std::string& row : dump.rows) text += row;
    return text;
  }

  std::string base;
};

// The sysop's line for a request the base did not take.
std::string KeptLine(const std::string& base, const std::string& cause, const std::string& kept) {
  return "Request not posted to " + base + ": " + cause + "; kept in " + kept;
}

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

// A missing conference file is the board's set-up, not the base: the door
// ends through the fatal-error report before the base is touched.
TEST_F(RequestCall, AMissingConferenceFileEndsTheDoor) {
  std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
  std::remove((root.path + "/pcb/CNAMES").c_str());
  Start("2026-03-14 10:00:00x20");
  Answer("Selection: ", "R");
  Answer(RequestPrompt, "12 15\r");
  Answer("Fatal Error!  Returning to system...", "");
  WaitDoor(run, 20000, line.caller.get());
  EXPECT_EQ(run.exitCode, 99);
  EXPECT_NE(ReadWholeFile(door + "/$door.err").find("Runtime error: 2 "), std::string::npos)
      << ReadWholeFile(door + "/$door.err");
  EXPECT_EQ(ReadWholeFile(base), before);
  EXPECT_EQ(ReadWholeFile(base + ".ndx"), indexBefore);
}

// Bases the post must not write, and posts that fail on the way: every
// message reachable before is reachable after, base and index grow by one
// message or not at all, and the request is posted or kept beside the door
// with the caller told; the call goes on. A sound base is the first case.
TEST_F(RequestCall, ABaseThatCannotTakeTheRequestKeepsIt) {
  // The shells disagree on ulimit's unit (512 or 1024 bytes): 8 units is at
  // most 8192 bytes, below a base of 66 blocks and above every other file
  // the door writes.
  std::vector<std::string> fullDisk = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\""};
  // Each case changes a base of three messages: (base, index).
  using Change = void (*)(std::string&, std::string&);
  struct Case {
    const char* what;
    Change change;
    const char* cause;    // "" when the post goes in
    const char* problem;  // what tools/msgread.py says of the base before, if anything
    bool diskFull = false;
  } cases[] = {
      {"a sound base", [](std::string&, std::string&) {}, "", ""},
      {"counters 0 with messages present",
       [](std::string& b, std::string&) { b.replace(0, 12, std::string(12, '\0')); },
       "index record for message 1 in use", "index record 1 is in use above the high counter"},
      {"a header of 0xFF bytes",
       [](std::string& b, std::string&) { b.replace(0, 128, std::string(128, '\xFF')); },
       "counters damaged", "negative counter"},
      {"high 100,000,000",
       [](std::string& b, std::string&) { b.replace(0, 4, std::string("\x20\xBC\x3E\x9B", 4)); },
       "counters damaged", "the counters say 100000000 index records, the index holds 3"},
      {"low above high", [](std::string& b, std::string&) { b.replace(4, 4, Mbf(5)); },
       "counters damaged", "low 5 above high 3 + 1"},
      {"an index shorter than the counters say", [](std::string&, std::string& i) { i.resize(8); },
       "index shorter than the counters say",
       "the counters say 3 index records, the index holds 2"},
      {"a record in use where the new one goes", [](std::string&, std::string& i) { i += Mbf(2); },
       "index record for message 4 in use", "index record 3 is in use above the high counter"},
      {"no message file", [](std::string& b, std::string&) { b = "remove"; },
       "message file not found", ""},
      {"no index", [](std::string&, std::string& i) { i = "remove"; }, "index not found", ""},
      {"a disk that fills", [](std::string& b, std::string&) { b += std::string(56 * 128, 'm'); },
       "disk full", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
    std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
    c.change(before, indexBefore);
    for (const auto& [file, bytes] :
         {std::pair{base, before}, std::pair{base + ".ndx", indexBefore}}) {
      if (bytes == "remove")
        std::remove(file.c_str());
      else
        WriteWholeFile(file, bytes);
    }
    std::string listingBefore = ListBase(base);
    if (*c.problem != '\0') {
      EXPECT_NE(listingBefore.find(std::string("problem: ") + c.problem + "\n"), std::string::npos)
          << listingBefore;
    } else if (PathExists(base) && PathExists(base + ".ndx")) {
      EXPECT_EQ(listingBefore.find("problem:"), std::string::npos) << listingBefore;
    }

    Start("2026-03-14 10:00:00", c.diskFull ? fullDisk : std::vector<std::string>{});
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "12 15\r");
    bool posted = *c.cause == '\0';
    if (!posted) {
      ASSERT_TRUE(Caller().WaitFor(KeptNotice, 20000)) << Caller().Unmatched();
      std::vector<std::string> kept = KeptRequests();
      ASSERT_EQ(kept.size(), 1u);
      // The date, the time it was kept and the node.
      EXPECT_TRUE(
          std::regex_match(kept[0], std::regex("response-20260314-1000[0-5][0-9]-n1\\.req")))
          << kept[0];
      EXPECT_EQ(ReadWholeFile(door + "/" + kept[0]), RequestFileText);
      std::string sysopLine = KeptLine(base, c.cause, kept[0]);
      // The prompt comes back below the notice; the sysop's line is on the console.
      ASSERT_TRUE(Caller().WaitFor(RequestPrompt, 20000));
      EXPECT_NE(SysopScreenNow().find(sysopLine), std::string::npos) << SysopScreenNow();
      EXPECT_NE(Squeezed(ReadWholeFile(CallerLogPath())).find(Squeezed(sysopLine)),
                std::string::npos)
          << ReadWholeFile(CallerLogPath());
      Caller().Send("\r");
    } else {
      Answer(RequestPrompt, "\r");
    }
    QuitAtTheMenu();
    EXPECT_FALSE(PathExists(door + "/response.req"));
    EXPECT_EQ(Caller().Received().find(WaitNotice), std::string::npos);

    std::string after = ReadWholeFile(base), indexAfter = ReadWholeFile(base + ".ndx");
    std::string listing = ListBase(base);
    for (const std::string& message : ListedMessages(listingBefore))
      EXPECT_NE(listing.find(message), std::string::npos) << "lost:\n"
                                                          << message << "now:\n"
                                                          << listing;
    if (!posted) {
      EXPECT_EQ(PathExists(base), before != "remove");
      EXPECT_EQ(PathExists(base + ".ndx"), indexBefore != "remove");
      if (before != "remove") {
        EXPECT_EQ(after, before) << "the base changed";
      }
      if (indexBefore != "remove") {
        EXPECT_EQ(indexAfter, indexBefore) << "the index changed";
      }
      continue;
    }
    EXPECT_TRUE(KeptRequests().empty());
    EXPECT_EQ(after.size(), before.size() + 3 * 128) << "one message: header, text, blanks";
    EXPECT_EQ(indexAfter.size(), indexBefore.size() + 4);
    EXPECT_NE(listing.find(RequestListing(4, 11, "12 15")), std::string::npos) << listing;
  }
}

// Another process holds the base's lock (an fcntl lock on the header block,
// as another Korva node holds it while it posts). Nothing is written under
// it; the caller is told once that the door waits, the sysop's keys are
// served, and after 120 s of the door's clock the request is kept. The clock
// runs 20 times as fast (KORVA_CLOCK), so 120 s of it pass in 6 s.
TEST_F(RequestCall, ALockHeldByAnotherProcessIsWaitedFor) {
  constexpr int Speed = 20;
  struct Case {
    const char* what;
    int holdSeconds;
    bool posted;
  } cases[] = {{"held for 150 s", 150, false}, {"let go at 20 s", 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
    std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
    int holder = LockHeaderBlock(base);
    ASSERT_GE(holder, 0);
    std::string keys = door + "/keys.fifo";
    std::remove(keys.c_str());
    ASSERT_EQ(mkfifo(keys.c_str(), 0600), 0);

    Start("2026-03-14 10:00:00x" + std::to_string(Speed), {}, {"KORVA_LOCAL_KEYS=" + keys});
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "12 15\r");
    ASSERT_TRUE(Caller().WaitFor(WaitNotice, 20000)) << Caller().Unmatched();
    long long waiting = Caller().ArrivalMs(Caller().Received().find(WaitNotice));
    int keyboard = open(keys.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    if (!c.posted) {
      // F10 chats with the caller while the door waits; Esc ends the chat.
      ASSERT_EQ(write(keyboard, "\0\x44", 2), 2);
      ASSERT_TRUE(Caller().WaitFor("Sysop CHAT active at", 20000)) << Caller().Unmatched();
      ASSERT_EQ(write(keyboard, "\x1b", 1), 1);
      ASSERT_TRUE(Caller().WaitFor("Sysop CHAT ended at", 20000)) << Caller().Unmatched();
      double cpuBefore = DoorCpuSoFar(run.pid);
      Caller().ReadFor(1000);
      EXPECT_LT(DoorCpuSoFar(run.pid) - cpuBefore, 0.15) << "the wait used the processor";
    }
    // The base's bytes stay as they were while the lock is held.
    long long release = waiting + c.holdSeconds * 1000LL / Speed;
    while (MonotonicMs() < release) {
      ASSERT_EQ(ReadWholeFile(base), before);
      ASSERT_EQ(ReadWholeFile(base + ".ndx"), indexBefore);
      Caller().ReadFor(100);
    }
    close(holder);
    close(keyboard);

    if (c.posted) {
      Answer(RequestPrompt, "\r");
      QuitAtTheMenu();
      EXPECT_EQ(Caller().Received().find(KeptNotice), std::string::npos);
      EXPECT_TRUE(KeptRequests().empty());
      // The door's clock runs fast: the time the message got is not known here.
      std::string listing = ListBase(base);
      EXPECT_EQ(ListedMessages(listing).size(), 4u) << listing;
      EXPECT_NE(listing.find("message 4 status=[*]"), std::string::npos) << listing;
      EXPECT_NE(listing.find("|          - 12 15\n"), std::string::npos) << listing;
      continue;
    }
    size_t notice = Caller().Received().find(KeptNotice);
    ASSERT_NE(notice, std::string::npos) << "not told by 150 s";
    long long waited = Caller().ArrivalMs(notice) - waiting;
    EXPECT_GE(waited, 120000 / Speed - 500) << "gave up before 120 s";
    EXPECT_EQ(Caller().Received().find(WaitNotice, Caller().Received().find(WaitNotice) + 1),
              std::string::npos)
        << "told more than once";
    // The call goes on: the next request finds the base free.
    Answer(RequestPrompt, "7\r");
    Answer(RequestPrompt, "\r");
    QuitAtTheMenu();
    std::vector<std::string> kept = KeptRequests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadWholeFile(door + "/" + kept[0]), RequestFileText);
    EXPECT_NE(Squeezed(ReadWholeFile(CallerLogPath()))
                  .find(Squeezed(KeptLine(base, "locked by another process for 120 s", kept[0]))),
              std::string::npos)
        << ReadWholeFile(CallerLogPath());
    std::string listing = ListBase(base);
    EXPECT_EQ(ListedMessages(listing).size(), 4u) << listing;
    EXPECT_NE(listing.find("message 4 status=[*]"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|          - 7\n"), std::string::npos) << listing;
  }
}

// The last write of a post, the header with the raised counters, fails (a
// preload library makes it fail, tests/e2e/preload): the base and the index
// are put back byte for byte, whether the index grew for the new record or
// already held an empty one in its place, and the request is kept.
TEST_F(RequestCall, AFailedHeaderWriteLeavesTheBaseAsItWas) {
  std::string preload = (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                         "libkorva_fail_header_write.so")
                            .string();
  ASSERT_TRUE(PathExists(preload)) << preload;
  // The door's own sanitizer runtime wants to be first; the preload library
  // comes first here, and needs none of its own.
  std::string sanitizer = getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "";
  for (bool emptyRecordInPlace : {false, true}) {
    SCOPED_TRACE(emptyRecordInPlace ? "an empty record in place" : "the index grows");
    ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
    if (emptyRecordInPlace)
      WriteWholeFile(base + ".ndx", ReadWholeFile(base + ".ndx") + std::string(8, '\0'));
    std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
    std::remove((base + ".loaded").c_str());
    std::remove((base + ".failed").c_str());

    Start("2026-03-14 10:00:00", {},
          {"LD_PRELOAD=" + preload, "KORVA_FAIL_HEADER_WRITE=" + base,
           "ASAN_OPTIONS=" + sanitizer + "verify_asan_link_order=0"});
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "12 15\r");
    if (!PathExists(base + ".loaded")) {
      Answer(RequestPrompt, "\r");
      QuitAtTheMenu();
      GTEST_SKIP() << "the door is linked statically: a preload library cannot reach it";
    }
    ASSERT_TRUE(Caller().WaitFor(KeptNotice, 20000)) << Caller().Unmatched();
    Answer(RequestPrompt, "\r");
    QuitAtTheMenu();
    EXPECT_TRUE(PathExists(base + ".failed"));
    EXPECT_EQ(ReadWholeFile(base), before);
    EXPECT_EQ(ReadWholeFile(base + ".ndx"), indexBefore);
    std::vector<std::string> kept = KeptRequests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(Squeezed(ReadWholeFile(CallerLogPath()))
                  .find(Squeezed(KeptLine(base, "disk full", kept[0]))),
              std::string::npos)
        << ReadWholeFile(CallerLogPath());
  }
}

// After the last line the caller reads what was posted: the numbers that are
// volumes of the volume list (001 to 003 here), once each, and those that are
// not; the text goes into the message as written. korva.log names the
// volumes and the message, the caller log has a line for the request.
TEST_F(RequestCall, TheCallerReadsWhichVolumesWereRequested) {
  ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
  std::remove((door + "/korva.log").c_str());
  Start();
  Answer("Selection: ", "R");
  Answer(RequestPrompt, "vol 2, 999 and 02 3\r");
  ASSERT_TRUE(Caller().WaitFor(RequestPrompt, 20000)) << Caller().Unmatched();
  std::string screen = Caller().Screen().ScreenText();
  EXPECT_NE(screen.find("Volumes requested: 2 3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Not volumes of this library: 999"), std::string::npos) << screen;
  Caller().Send("\r");
  QuitAtTheMenu();
  EXPECT_NE(ListBase(base).find(RequestListing(4, 11, "VOL 2, 999 AND 02 3")), std::string::npos)
      << ListBase(base);
  std::string log = ReadWholeFile(door + "/korva.log");
  EXPECT_NE(log.find("Request for volumes 2 3 posted to message base " + base + " as message 4"),
            std::string::npos)
      << log;
  EXPECT_NE(ReadWholeFile(CallerLogPath()).find("Volume request posted: 2 3"), std::string::npos)
      << ReadWholeFile(CallerLogPath());
}

// A request file that cannot be written whole (here it stands for a full
// disk, /dev/full) is neither posted nor kept: no empty or cut message. The
// caller is told, and korva.log and the caller log say so.
TEST_F(RequestCall, ARequestThatCannotBeWrittenIsNotPosted) {
  ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
  std::remove((door + "/korva.log").c_str());
  std::string before = ReadWholeFile(base), indexBefore = ReadWholeFile(base + ".ndx");
  std::remove((door + "/response.req").c_str());
  ASSERT_EQ(symlink("/dev/full", (door + "/response.req").c_str()), 0);
  Start();
  Answer("Selection: ", "R");
  Answer(RequestPrompt, "2 3\r");
  ASSERT_TRUE(Caller().WaitFor("Your request could not be written", 20000)) << Caller().Unmatched();
  Answer(RequestPrompt, "\r");
  QuitAtTheMenu();
  EXPECT_EQ(ReadWholeFile(base), before);
  EXPECT_EQ(ReadWholeFile(base + ".ndx"), indexBefore);
  EXPECT_TRUE(KeptRequests().empty());
  EXPECT_NE(ReadWholeFile(door + "/korva.log").find("Request for volumes 2 3 lost"),
            std::string::npos)
      << ReadWholeFile(door + "/korva.log");
  EXPECT_NE(
      Squeezed(ReadWholeFile(CallerLogPath())).find(Squeezed("Request for volumes 2 3 not kept")),
      std::string::npos)
      << ReadWholeFile(CallerLogPath());
}

// A door killed at each write of its post (strace's fault injection, counting
// only the writes to the base and its index): the next call's request goes
// in, the base is never refused, and the killed request is in the base only
// when its index record was written (the last write before the counters),
// whole. The mark a killed post leaves is taken as stale after 30 s of the
// door's clock, which runs 20 times as fast here.
TEST_F(RequestCall, APostKilledAtAnyWriteNeverStopsTheNextOne) {
  std::string strace;
  if (FILE* found = popen("command -v strace", "r")) {
    char path[4096] = "";
    if (fgets(path, sizeof path, found)) strace = path;
    pclose(found);
  }
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  strace.pop_back();
  // The writes of a post: the mark, the message's blocks, the index record,
  // the header with the raised counters.
  for (int write = 1; write <= 4; write++) {
    SCOPED_TRACE("killed at write " + std::to_string(write));
    ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
    std::string listingBefore = ListBase(base);
    Start("2026-03-14 10:00:00",
          {strace, "-qq", "-f", "-o", "/dev/null", "-P", base, "-P", base + ".ndx", "-e",
           "inject=write:signal=KILL:when=" + std::to_string(write)});
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "2 3\r");
    WaitDoor(run, 20000, line.caller.get());
    EXPECT_NE(run.exitCode, 0) << "the door was not killed";
    bool marked = ReadWholeFile(base).substr(16, 6) == "LOCKED";
    EXPECT_EQ(marked, write > 1) << "the mark is the first write";

    Start("2026-03-14 10:00:00x20");
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "1\r");
    ASSERT_TRUE(Caller().WaitFor("Volumes requested: 1", 20000)) << Caller().Unmatched();
    Answer(RequestPrompt, "\r");
    QuitAtTheMenu();
    EXPECT_EQ(Caller().Received().find(KeptNotice), std::string::npos);
    EXPECT_TRUE(KeptRequests().empty());
    std::string listing = ListBase(base);
    EXPECT_EQ(listing.find("problem:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("lock=[      ]"), std::string::npos) << listing;
    for (const std::string& message : ListedMessages(listingBefore))
      EXPECT_NE(listing.find(message), std::string::npos) << "lost:\n" << message;
    std::vector<std::string> messages = ListedMessages(listing);
    bool takenIn = write == 4;
    ASSERT_EQ(messages.size(), takenIn ? 5u : 4u) << listing;
    if (takenIn) {
      EXPECT_NE(messages[3].find("|          - 2 3\n"), std::string::npos) << listing;
    }
    EXPECT_NE(messages.back().find("|          - 1\n"), std::string::npos) << listing;
  }
}

// A hang-up, SIGHUP or SIGTERM while the door waits for a base another
// process locks ends the call within 2 s, as every other wait does, and the
// request is kept for the sysop.
TEST_F(RequestCall, AHangUpWhileWaitingForTheBaseEndsTheCall) {
  struct Case {
    const char* what;
    int signal;  // 0: the caller hangs up
  } cases[] = {{"the caller hangs up", 0}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(BuildBoardWithMessages());
    std::string before = ReadWholeFile(base);
    int holder = LockHeaderBlock(base);
    ASSERT_GE(holder, 0);
    Start();
    Answer("Selection: ", "R");
    Answer(RequestPrompt, "2 3\r");
    ASSERT_TRUE(Caller().WaitFor(WaitNotice, 20000)) << Caller().Unmatched();
    long long asked = MonotonicMs();
    if (c.signal == 0)
      Caller().Close();
    else
      kill(run.pid, c.signal);
    // The wait ends (the request is kept) within 2 s; the sanitizers of the
    // test build may take longer over the door's exit after it.
    while (KeptRequests().empty() && MonotonicMs() - asked < 5000) usleep(10000);
    EXPECT_LT(MonotonicMs() - asked, 2000) << "the call was held";
    WaitDoor(run, 10000, c.signal == 0 ? nullptr : line.caller.get());
    EXPECT_FALSE(run.timedOut);
    close(holder);
    EXPECT_EQ(ReadWholeFile(base), before);
    std::vector<std::string> kept = KeptRequests();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(ReadWholeFile(door + "/" + kept[0]).find("         - 2 3\r\n"), std::string::npos);
  }
}

}  // namespace
