#include "msgbase/msgbase.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/board_bytes.h"
#include "common/door_test.h"
#include "common/local_screen.h"
#include "platform/clock.h"
#include "platform/screen.h"

namespace {

// The base as the board reads it, decoded here from the file layout alone.
double MbfValue(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (b(3) == 0) return 0;
  double mantissa = double(b(0) | b(1) << 8 | (b(2) & 0x7F) << 16 | 0x800000);
  double value = std::ldexp(mantissa, b(3) - 152);
  return (b(2) & 0x80) ? -value : value;
}

const std::string Blanks(128, ' ');

std::string PadTo(std::string text) {
  text.resize(25, ' ');
  return text;
}
const char Sep = '\xE3';

struct BaseView {
  std::string base, index;
  int High() const { return int(MbfValue(base, 0)); }
  int Low() const { return int(MbfValue(base, 4)); }
  int Active() const { return int(MbfValue(base, 8)); }
  std::string Lock() const { return base.substr(16, 6); }
  int Blocks() const { return int(base.size() / 128); }
  int IndexBlock(int record) const { return int(MbfValue(index, size_t(record) * 4)); }
  std::string Block(int n) const { return base.substr(size_t(n - 1) * 128, 128); }
};

// A conference file of three conferences, the message file of conference c
// on line 33c + 10, and a base for each.
class MessageBaseTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    std::string names;
    for (int c = 0; c < 3; c++) {
      for (int line = 1; line <= 33; line++)
        names +=
            (line == 10 ? "MSGS/CONF" + std::to_string(c) : "conf " + std::to_string(c)) + "\r\n";
      MakeBase(c, 0, 1, 0, "      ");
    }
    WriteFile("CNAMES", names);
  }
  std::string BaseName(int c) { return "MSGS/CONF" + std::to_string(c); }
  // A base whose header holds the counters, the lock bytes and blanks, with
  // extra blocks of filler after it and an index of indexRecords records.
  void MakeBase(int c, int high, int low, int active, const std::string& lock, int extra = 0,
                int indexRecords = 0) {
    std::string header = Mbf(high) + Mbf(low) + Mbf(active) + Mbf(0) + lock;
    header.resize(128, ' ');
    WriteFile(BaseName(c), header + std::string(size_t(extra) * 128, 'x'));
    std::string index;
    for (int i = 0; i < indexRecords; i++) index += Mbf(2 + i);
    WriteFile(BaseName(c) + ".ndx", index);
  }
  BaseView View(int c) { return {ReadFile(BaseName(c)), ReadFile(BaseName(c) + ".ndx")}; }
  PostResult Post(int c, const std::string& body, char status = '*',
                  const std::string& to = "SYSOP", const std::string& from = "JOHN DOE",
                  const std::string& password = " ", char echo = ' ') {
    WriteFile("body.txt", body);
    return PostMessage("CNAMES", uint16_t(c), "body.txt", "Volume Request", from, to, password,
                       echo, status);
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// One message posted into a fresh base per case: its blocks, header fields,
// index record and the base's counters, read back byte by byte.
TEST_F(MessageBaseTest, WriterEdgeCases) {
  std::string a100(100, 'A'), b100(100, 'B');
  std::string request = "         - " + std::string(255, '7');
  const std::string sysop = "SYSOP" + std::string(20, ' ');
  const std::string johnDoe = "JOHN DOE" + std::string(17, ' ');
  const std::string noPassword(12, ' ');
  struct Case {
    const char* what;
    int high = 0, low = 1, active = 0, blocksBefore = 0;  // the base before the post
    std::string body = "hi\r\n";
    char status = '*', echo = ' ';
    std::string to = "SYSOP", from = "JOHN DOE", password = " ";
    // Expected: text blocks (each padded with blanks to 128) and header bytes.
    std::vector<std::string> textBlocks = {"hi"};
    char statusByte = '*', echoByte = ' ';
    std::string toField, fromField, passwordField;
  };
  std::vector<Case> cases(12);
  cases[0].what = "41/1/40 becomes 42/1/41, index record 41";
  cases[0].high = 41, cases[0].active = 40, cases[0].blocksBefore = 10;
  cases[1].what = "empty body", cases[1].body = "", cases[1].textBlocks = {};
  cases[2].what = "two short lines", cases[2].body = "ab\r\ncd\r\n";
  cases[2].textBlocks = {std::string("ab") + Sep + "cd"};
  cases[3].what = "text and separator exactly 128 bytes";
  cases[3].body = Lines({std::string(63, 'a'), std::string(64, 'b')});
  cases[3].textBlocks = {std::string(63, 'a') + Sep + std::string(64, 'b')};
  cases[4].what = "a line across a block boundary", cases[4].body = Lines({a100, b100});
  cases[4].textBlocks = {a100 + Sep + std::string(27, 'B'), std::string(73, 'B')};
  cases[5].what = "a request line longer than 255", cases[5].body = Lines({"", request});
  cases[5].textBlocks = {Sep + request.substr(0, 127), request.substr(127, 128),
                         request.substr(255)};
  cases[6].what = "underscores and echo", cases[6].status = '-', cases[6].echo = 'E';
  cases[6].to = "JOHN_Q_PUBLIC", cases[6].from = "A_B", cases[6].password = "X";
  cases[6].statusByte = '-', cases[6].echoByte = 'E';
  cases[6].toField = "JOHN Q PUBLIC" + std::string(12, ' ');
  cases[6].fromField = "A B" + std::string(22, ' ');
  cases[7].what = "status % keeps its password", cases[7].status = '%';
  cases[7].password = "SECRET", cases[7].echo = 'e';
  cases[7].statusByte = '%', cases[7].passwordField = "SECRET      ";
  cases[8].what = "status ! and texts cut to their fields", cases[8].status = '!';
  cases[8].to = std::string(30, 'T'), cases[8].password = "A_PASSWORD_TOO_LONG";
  cases[8].statusByte = '!', cases[8].toField = std::string(25, 'T');
  cases[8].passwordField = "A_PASSWORD_T";
  cases[9].what = "an unknown status letter", cases[9].status = 'X', cases[9].statusByte = ' ';
  cases[10].what = "a low number above 1", cases[10].high = 9, cases[10].low = 5;
  cases[10].active = 5, cases[10].blocksBefore = 3;
  cases[11].what = "one empty line", cases[11].body = "\r\n", cases[11].textBlocks = {};

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.toField.empty()) c.toField = sysop;
    if (c.fromField.empty()) c.fromField = johnDoe;
    if (c.passwordField.empty()) c.passwordField = noPassword;
    int records = c.high - c.low + 1;
    MakeBase(1, c.high, c.low, c.active, "xyzzy!", c.blocksBefore, records);
    PostResult result = Post(1, c.body, c.status, c.to, c.from, c.password, c.echo);
    EXPECT_TRUE(result.posted) << result.cause;
    EXPECT_EQ(result.messageFile, "MSGS/CONF1");
    BaseView v = View(1);
    EXPECT_EQ(v.High(), c.high + 1);
    EXPECT_EQ(v.Low(), c.low);
    EXPECT_EQ(v.Active(), c.active + 1);
    EXPECT_EQ(v.Lock(), "xyzzy!");
    int at = c.blocksBefore + 2;
    ASSERT_EQ(v.index.size(), size_t(records + 1) * 4);
    if (records > 0) {
      EXPECT_EQ(v.IndexBlock(records - 1), 1 + records) << "record before it";
    }
    EXPECT_EQ(v.IndexBlock(records), at);
    ASSERT_EQ(v.Blocks(), at + 1 + int(c.textBlocks.size()));

    std::string h = v.Block(at);
    EXPECT_EQ(h[0], c.statusByte);
    EXPECT_EQ(MbfValue(h, 1), c.high + 1);
    EXPECT_EQ(h.substr(5, 4), std::string(4, '\0'));
    EXPECT_EQ(uint8_t(h[9]), c.textBlocks.size() + 1);
    EXPECT_EQ(h.substr(10, 8), "03-15-26");
    EXPECT_EQ(h.substr(18, 5), "10:00");
    EXPECT_EQ(h.substr(23, 25), c.toField);
    EXPECT_EQ(h[57], ' ');
    EXPECT_EQ(h.substr(58, 25), c.fromField);
    EXPECT_EQ(h.substr(83, 25), "Volume Request" + std::string(11, ' '));
    EXPECT_EQ(h.substr(108, 12), c.passwordField);
    EXPECT_EQ(uint8_t(h[120]), 0xE1);
    EXPECT_EQ(h[121], c.echoByte);
    for (size_t i = 0; i < c.textBlocks.size(); i++) {
      std::string expected = c.textBlocks[i];
      expected.resize(128, ' ');
      EXPECT_EQ(v.Block(at + 1 + int(i)), expected) << "text block " << i + 1;
    }
    EXPECT_EQ(v.Block(v.Blocks()), Blanks);
  }
}

TEST_F(MessageBaseTest, BodyStopsAtFiftySixTextBlocks) {
  std::vector<std::string> lines(70, std::string(127, 'L'));
  Post(0, Lines(lines));
  BaseView v = View(0);
  EXPECT_EQ(uint8_t(v.Block(2)[9]), 57);
  ASSERT_EQ(v.Blocks(), 1 + 1 + 56 + 1);
  // Blocks 3 to 58 hold the text, block 59 the blanks.
  EXPECT_EQ(v.Block(58), std::string(127, 'L') + Sep);
  EXPECT_EQ(v.Block(59), Blanks);
  EXPECT_EQ(v.High(), 1);
}

using MessageBaseDeathTest = MessageBaseTest;

// The board's set-up names no base, or the door's own body file is gone: the
// door ends before the base is opened. The base's own files missing: the
// post is refused with the cause.
TEST_F(MessageBaseDeathTest, MissingFilesLeaveTheBaseUnchanged) {
  MakeBase(1, 5, 1, 5, "      ", 15, 5);
  WriteFile("body.txt", "x\r\n");
  BaseView before = View(1);
  struct Fatal {
    const char* what;
    const char* conferenceFile;
    uint16_t conference;
    const char* body;
  } fatal[] = {
      {"no conference file", "NOCNAMES", 1, "body.txt"},
      {"conference past the end of the file", "CNAMES", 7, "body.txt"},
      {"no body file", "CNAMES", 1, "nobody.txt"},
  };
  for (const Fatal& c : fatal) {
    EXPECT_EXIT(PostMessage(c.conferenceFile, c.conference, c.body, "S", "F", "T", " ", ' ', '*'),
                testing::ExitedWithCode(2), "")
        << c.what;
  }
  struct Refused {
    const char* removed;
    const char* cause;
  } refused[] = {{"MSGS/CONF1", "message file not found"}, {"MSGS/CONF1.ndx", "index not found"}};
  for (const Refused& c : refused) {
    std::rename(c.removed, "saved");
    PostResult result = PostMessage("CNAMES", 1, "body.txt", "S", "F", "T", " ", ' ', '*');
    std::rename("saved", c.removed);
    EXPECT_FALSE(result.posted);
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(result.messageFile, "MSGS/CONF1");
  }
  BaseView after = View(1);
  EXPECT_EQ(after.base, before.base);
  EXPECT_EQ(after.index, before.index);
}

TEST_F(MessageBaseDeathTest, FullDiskDuringTheAppendLeavesTheBaseAsItWas) {
  // The base already reaches the file size limit: the first block appended fails.
  MakeBase(1, 40, 1, 40, "xyzzy!", 39, 40);
  BaseView before = View(1);
  // The post's own tries at the limit: the first block appended fails, or
  // some blocks go out before the disk is full.
  for (int limitBlocks : {40, 42}) {
    auto post = [&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(limitBlocks) * 128, rlim_t(limitBlocks) * 128};
      setrlimit(RLIMIT_FSIZE, &limit);
      PostResult result = Post(1, Lines({std::string(300, 'z')}));
      _exit(!result.posted && result.cause == "disk full" ? 0 : 1);
    };
    EXPECT_EXIT(post(), testing::ExitedWithCode(0), "") << limitBlocks;
    BaseView after = View(1);
    EXPECT_EQ(after.base, before.base);
    EXPECT_EQ(after.index, before.index);
  }
}

// A door killed in the middle of the append (here by the file size signal)
// gets no chance to tidy up: the write order alone keeps the counters and the
// index from naming the message. Its mark stays until the next post finds it
// stale.
TEST_F(MessageBaseDeathTest, KilledDuringTheAppendNothingPointsAtTheMessage) {
  MakeBase(1, 40, 1, 40, "      ", 39, 40);
  BaseView before = View(1);
  auto post = [&] {
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{42 * 128, 42 * 128};
    setrlimit(RLIMIT_FSIZE, &limit);
    Post(1, Lines({std::string(300, 'z')}));
  };
  EXPECT_EXIT(post(), testing::KilledBySignal(SIGXFSZ), "");
  BaseView killed = View(1);
  EXPECT_EQ(killed.base.substr(0, 16), before.base.substr(0, 16));
  EXPECT_EQ(killed.Lock(), "LOCKED");
  EXPECT_EQ(killed.index, before.index);
  EXPECT_EQ(killed.Blocks(), 42) << "the blocks that went out before the kill";

  Post(1, "after\r\n");
  BaseView v = View(1);
  EXPECT_EQ(v.High(), 41);
  EXPECT_EQ(v.Active(), 41);
  EXPECT_EQ(v.Lock(), "      ");
  EXPECT_EQ(v.IndexBlock(40), 43);
  EXPECT_EQ(MbfValue(v.Block(43), 1), 41);
  EXPECT_EQ(v.Block(44).substr(0, 5), "after");
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Another process's hold on a base, let go by the post's own looks once the
// clock has run releaseAfterMs since the post began (never when negative).
struct OtherHolder {
  int fd = -1;
  bool mark = false;
  int32_t start = 0, releaseAfterMs = -1;
  std::string base, index;  // as they were while held
  bool changedWhileHeld = false;
  int looks = 0, firstLooks = 0;
} holder;

bool HolderLooks(bool first) {
  holder.looks++;
  if (first) holder.firstLooks++;
  if (holder.fd < 0) return true;
  holder.changedWhileHeld |=
      ReadAll("MSGS/CONF0") != holder.base || ReadAll("MSGS/CONF0.ndx") != holder.index;
  if (holder.releaseAfterMs < 0 || ClockMsOfDay() - holder.start < holder.releaseAfterMs)
    return true;
  if (holder.mark && pwrite(holder.fd, "      ", 6, 16) != 6) holder.changedWhileHeld = true;
  close(holder.fd);
  holder.fd = -1;
  return true;
}

// A wait the caller's side gives up (a hang-up) after a few looks.
int looksBeforeGivingUp = 0;
bool GiveUpAfterAFewLooks(bool) {
  return --looksBeforeGivingUp > 0;
}

// The base held by someone else. Another process's lock on the header block
// is live: it is waited for, with nothing written, up to 120 seconds of clock
// time, then the post is given up. A board node's "LOCKED" mark with no lock
// behind it is waited for 30 seconds, then taken as stale.
TEST_F(MessageBaseTest, HoldsOnTheBaseAreWaitedFor) {
  struct Case {
    const char* what;
    bool lock, mark;
    int32_t releaseAfterMs;
    int32_t waitedMs;  // the clock time the post takes
    bool posted;
    const char* cause;
  } cases[] = {
      {"a board node's mark that stays", false, true, -1, 30000, true, ""},
      {"a lock that stays", true, false, -1, 120000, false, "locked by another process for 120 s"},
      {"a lock let go at 20 s", true, false, 20000, 20000, true, ""},
      {"a lock and its mark held for 60 s", true, true, 60000, 60000, true, ""},
  };
  SetBaseWaitHook(HolderLooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLocalScreen();
    MakeBase(0, 3, 1, 3, c.mark ? "LOCKED" : "xyzzy!", 6, 3);
    holder = OtherHolder{};
    holder.mark = c.mark && c.lock;
    holder.releaseAfterMs = c.releaseAfterMs;
    if (c.lock) {
      holder.fd = open("MSGS/CONF0", O_RDWR);
      ASSERT_GE(holder.fd, 0);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 128;
      ASSERT_EQ(fcntl(holder.fd, F_OFD_SETLK, &lock), 0);
    }
    holder.base = ReadAll("MSGS/CONF0");
    holder.index = ReadAll("MSGS/CONF0.ndx");
    holder.start = ClockMsOfDay();
    PostResult result = Post(0, "x\r\n");
    int32_t waited = ClockMsOfDay() - holder.start;
    if (holder.fd >= 0) close(holder.fd);
    EXPECT_GE(waited, c.waitedMs);
    EXPECT_LE(waited, c.waitedMs + 500);
    EXPECT_EQ(holder.firstLooks, 1);
    EXPECT_GE(holder.looks, c.waitedMs / 1000) << "the post looks again at least every second";
    EXPECT_FALSE(holder.changedWhileHeld);
    EXPECT_EQ(result.posted, c.posted);
    EXPECT_EQ(result.cause, c.cause);
    BaseView v = View(0);
    if (!c.posted) {
      EXPECT_EQ(v.base, holder.base);
      EXPECT_EQ(v.index, holder.index);
      continue;
    }
    EXPECT_EQ(v.High(), 4);
    EXPECT_EQ(v.IndexBlock(3), 8);
    EXPECT_EQ(v.Lock(), c.mark ? "      " : "xyzzy!");
    bool stale = ScreenText().find("MSGS/CONF0 shows LOCKED for 30 seconds; posting anyway") !=
                 std::string::npos;
    EXPECT_EQ(stale, c.mark && !c.lock) << "only a mark with no lock behind it is stale";
  }
}

// A hang-up while the post waits: the wait hook says so, the post is given up
// at once with the base untouched.
TEST_F(MessageBaseTest, AWaitGivenUpLeavesTheBaseAsItWas) {
  MakeBase(0, 3, 1, 3, "LOCKED", 6, 3);
  BaseView before = View(0);
  looksBeforeGivingUp = 5;
  SetBaseWaitHook(GiveUpAfterAFewLooks);
  int32_t start = ClockMsOfDay();
  PostResult result = Post(0, "x\r\n");
  SetBaseWaitHook(nullptr);
  EXPECT_FALSE(result.posted);
  EXPECT_EQ(result.cause, "waiting given up");
  EXPECT_LT(ClockMsOfDay() - start, 1000);
  BaseView after = View(0);
  EXPECT_EQ(after.base, before.base);
  EXPECT_EQ(after.index, before.index);
}

// What a writer killed mid-post leaves under its stale mark, made from a real
// post whose header is then put back with the mark: the next post takes a
// whole message in, clears an index record that points at no whole message,
// and never refuses the base.
TEST_F(MessageBaseTest, AKilledPostIsMendedByTheNextOne) {
  struct Case {
    const char* what;
    int cutBlocks;    // blocks cut off the end of the killed post's message
    bool keepRecord;  // its index record stays
    int firstNumber;  // the killed post's number afterwards (0: none)
    int nextNumber;   // the next post's number
  } cases[] = {
      {"killed before its counters", 0, true, 4, 5},
      {"killed before its index record", 0, false, 0, 4},
      {"index record of a message cut short", 2, true, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetLocalScreen();
    MakeBase(0, 3, 1, 3, "      ", 6, 3);
    std::string header = View(0).Block(1);
    ASSERT_TRUE(Post(0, "killed\r\n").posted);
    BaseView killed = View(0);
    killed.base.replace(0, 128, header);
    killed.base.replace(16, 6, "LOCKED");
    killed.base.resize(killed.base.size() - size_t(c.cutBlocks) * 128);
    if (!c.keepRecord) killed.index.resize(12);
    WriteFile(BaseName(0), killed.base);
    WriteFile(BaseName(0) + ".ndx", killed.index);

    PostResult result = Post(0, "next\r\n");
    ASSERT_TRUE(result.posted) << result.cause;
    EXPECT_EQ(result.number, c.nextNumber);
    BaseView v = View(0);
    EXPECT_EQ(v.High(), c.nextNumber);
    EXPECT_EQ(v.Active(), c.nextNumber);
    EXPECT_EQ(v.Lock(), "      ");
    ASSERT_EQ(v.index.size(), size_t(c.nextNumber) * 4);
    if (c.firstNumber > 0) {
      int block = v.IndexBlock(c.firstNumber - 1);
      EXPECT_EQ(MbfValue(v.Block(block), 1), c.firstNumber);
      EXPECT_EQ(v.Block(block + 1).substr(0, 6), "killed");
    }
    int block = v.IndexBlock(c.nextNumber - 1);
    EXPECT_EQ(MbfValue(v.Block(block), 1), c.nextNumber);
    EXPECT_EQ(v.Block(block + 1).substr(0, 4), "next");
    // A second post finds nothing left to mend.
    ASSERT_TRUE(Post(0, "later\r\n").posted);
    EXPECT_EQ(View(0).High(), c.nextNumber + 1);
  }
}

// Runs fn in a child process on the real clock; the child's exit code is 0
// when fn came back.
pid_t InChild(const std::function<void()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    UseRealClock();
    fn();
    _exit(0);
  }
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(MessageBaseTest, EightProcessesPostingAtOnceLoseNothing) {
  constexpr int Processes = 8, Posts = 100;
  MakeBase(2, 10, 1, 10, "xyzzy!", 30, 10);
  WriteFile("body.txt", Lines({"one", std::string(150, 'b')}));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < Processes; p++) {
    children.push_back(InChild([&, p] {
      close(go[1]);
      char c;
      // All start together when the pipe closes.
      if (read(go[0], &c, 1) != 0) _exit(3);
      for (int i = 0; i < Posts; i++)
        PostMessage("CNAMES", 2, "body.txt", "Post " + std::to_string(i),
                    "NODE " + std::to_string(p), "SYSOP", " ", ' ', '*');
    }));
    ASSERT_GT(children.back(), 0);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) EXPECT_EQ(ExitCodeOf(pid), 0);

  BaseView v = View(2);
  EXPECT_EQ(v.High(), 10 + Processes * Posts);
  EXPECT_EQ(v.Active(), 10 + Processes * Posts);
  EXPECT_EQ(v.Lock(), "xyzzy!");
  // 31 blocks before, then header, two text blocks and blanks per message.
  EXPECT_EQ(v.Blocks(), 31 + Processes * Posts * 4);
  ASSERT_EQ(v.index.size(), size_t(10 + Processes * Posts) * 4);
  std::vector<int> postsOf(Processes);
  for (int number = 11; number <= 10 + Processes * Posts; number++) {
    int block = v.IndexBlock(number - 1);
    ASSERT_GE(block, 32);
    ASSERT_LE(block, v.Blocks() - 3);
    std::string header = v.Block(block);
    ASSERT_EQ(MbfValue(header, 1), number);
    ASSERT_EQ(uint8_t(header[9]), 3);
    EXPECT_EQ(v.Block(block + 1).substr(0, 5), std::string("one") + Sep + "b");
    int node = header[63] - '0';
    ASSERT_TRUE(node >= 0 && node < Processes) << header.substr(58, 25);
    // Each node's posts arrive in its own order.
    EXPECT_EQ(header.substr(83, 25), PadTo("Post " + std::to_string(postsOf[node]++)));
  }
  for (int count : postsOf) EXPECT_EQ(count, Posts);
}

// The write end of the pipe a waiting poster reports its looks on.
int lookPipe = -1;

TEST_F(MessageBaseTest, ABoardNodesMarkIsWaitedForUntilCleared) {
  MakeBase(0, 3, 1, 3, "      ", 6, 3);
  std::string base = BaseName(0);
  // A board node is writing: its mark is on the base.
  int board = open(base.c_str(), O_RDWR);
  ASSERT_GE(board, 0);
  ASSERT_EQ(pwrite(board, "LOCKED", 6, 16), 6);
  WriteFile("body.txt", "waited\r\n");
  // The poster tells through a pipe each time it looks again at the held
  // base; two looks show it found the mark and is waiting.
  int looks[2];
  ASSERT_EQ(pipe(looks), 0);
  pid_t poster = InChild([&] {
    close(looks[0]);
    lookPipe = looks[1];
    SetBaseWaitHook([](bool) {
      (void)!write(lookPipe, "l", 1);
      return true;
    });
    PostMessage("CNAMES", 0, "body.txt", "S", "F", "SYSOP", " ", ' ', '*');
  });
  ASSERT_GT(poster, 0);
  close(looks[1]);
  std::string seen;
  pollfd waiting{looks[0], POLLIN, 0};
  while (seen.size() < 2 && poll(&waiting, 1, 10000) == 1) {
    char c;
    if (read(looks[0], &c, 1) != 1) break;
    seen += c;
  }
  close(looks[0]);
  ASSERT_EQ(seen, "ll") << "the poster never waited for the mark";
  EXPECT_EQ(View(0).High(), 3) << "posted while the board held the base";
  EXPECT_EQ(View(0).Blocks(), 7);
  ASSERT_EQ(pwrite(board, "      ", 6, 16), 6);
  close(board);
  EXPECT_EQ(ExitCodeOf(poster), 0);
  BaseView v = View(0);
  EXPECT_EQ(v.High(), 4);
  EXPECT_EQ(v.Lock(), "      ");
  EXPECT_EQ(v.Block(v.IndexBlock(3) + 1).substr(0, 6), "waited");
}

}  // namespace
