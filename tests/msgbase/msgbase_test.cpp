#include "msgbase/msgbase.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/door_test.h"
#include "common/local_screen.h"
#include "platform/clock.h"

namespace {

// The base as the board reads it, decoded here from the file layout alone.
double MbfValue(const std::string& bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (b(3) == 0) return 0;
  double mantissa = double(b(0) | b(1) << 8 | (b(2) & 0x7F) << 16 | 0x800000);
  double value = std::ldexp(mantissa, b(3) - 152);
  return (b(2) & 0x80) ? -value : value;
}

std::string Mbf(int n) {
  if (n == 0) return std::string(4, '\0');
  int bits = 0;
  while ((n >> bits) > 0) bits++;
  uint32_t mantissa = uint32_t(n) << (24 - bits);
  return std::string{char(mantissa & 0xFF), char(mantissa >> 8 & 0xFF), char(mantissa >> 16 & 0x7F),
                     char(128 + bits)};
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
        names += (line == 10 ? "MSGS/CONF" + std::to_string(c) : "conf " + std::to_string(c)) + "\r\n";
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
  void Post(int c, const std::string& body, char status = '*', const std::string& to = "SYSOP",
            const std::string& from = "JOHN DOE", const std::string& password = " ", char echo = ' ') {
    WriteFile("body.txt", body);
    PostMessage("CNAMES", uint16_t(c), "body.txt", "Volume Request", from, to, password, echo, status);
  }
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

TEST_F(MessageBaseTest, MessageBlocksAndHeaderFields) {
  std::string a100(100, 'A'), b100(100, 'B');
  std::string request = "         - " + std::string(255, '7');
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> textBlocks;  // each padded with blanks to 128
  } cases[] = {
      {"empty body", "", {}},
      {"two short lines", "ab\r\ncd\r\n", {std::string("ab") + Sep + "cd"}},
      {"exactly one block", Lines({std::string(63, 'a'), std::string(64, 'b')}),
       {std::string(63, 'a') + Sep + std::string(64, 'b')}},
      {"a line across a block boundary", Lines({a100, b100}),
       {a100 + Sep + std::string(27, 'B'), std::string(73, 'B')}},
      {"a request line longer than 255", Lines({"", request}),
       {Sep + request.substr(0, 127), request.substr(127, 128), request.substr(255)}},
  };
  int expectedNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = View(1).Blocks();
    Post(1, c.body);
    BaseView v = View(1);
    expectedNumber++;
    EXPECT_EQ(v.High(), expectedNumber);
    EXPECT_EQ(v.Active(), expectedNumber);
    EXPECT_EQ(v.Low(), 1);
    int at = before + 1;
    EXPECT_EQ(v.IndexBlock(expectedNumber - 1), at);
    ASSERT_EQ(v.Blocks(), before + 2 + int(c.textBlocks.size()));
    std::string header = v.Block(at);
    EXPECT_EQ(MbfValue(header, 1), expectedNumber);
    EXPECT_EQ(header.substr(5, 4), std::string(4, '\0'));
    EXPECT_EQ(uint8_t(header[9]), c.textBlocks.size() + 1);
    for (size_t i = 0; i < c.textBlocks.size(); i++) {
      std::string expected = c.textBlocks[i];
      expected.resize(128, ' ');
      EXPECT_EQ(v.Block(at + 1 + int(i)), expected) << "text block " << i + 1;
    }
    EXPECT_EQ(v.Block(v.Blocks()), Blanks);
  }
}

TEST_F(MessageBaseTest, HeaderTextsStatusAndEcho) {
  struct Case {
    char status, echo;
    std::string to, from, password;
    char statusByte, echoByte;
    std::string toField, fromField, passwordField;
  } cases[] = {
      {'*', ' ', "SYSOP", "JOHN DOE", " ", '*', ' ', "SYSOP" + std::string(20, ' '),
       "JOHN DOE" + std::string(17, ' '), std::string(12, ' ')},
      {'-', 'E', "JOHN_Q_PUBLIC", "A_B", "X", '-', 'E', "JOHN Q PUBLIC" + std::string(12, ' '),
       "A B" + std::string(22, ' '), std::string(12, ' ')},
      {'%', 'e', "SYSOP", "ME", "SECRET", '%', ' ', "SYSOP" + std::string(20, ' '), "ME" + std::string(23, ' '),
       "SECRET      "},
      {'!', ' ', std::string(30, 'T'), "ME", "A_PASSWORD_TOO_LONG", '!', ' ', std::string(25, 'T'),
       "ME" + std::string(23, ' '), "A_PASSWORD_T"},
      {'X', ' ', "SYSOP", "ME", " ", ' ', ' ', "SYSOP" + std::string(20, ' '), "ME" + std::string(23, ' '),
       std::string(12, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("status ") + c.status);
    Post(2, "hi\r\n", c.status, c.to, c.from, c.password, c.echo);
    BaseView v = View(2);
    std::string h = v.Block(v.IndexBlock(v.High() - v.Low()));
    EXPECT_EQ(h[0], c.statusByte);
    EXPECT_EQ(h.substr(10, 8), "03-15-26");
    EXPECT_EQ(h.substr(18, 5), "10:00");
    EXPECT_EQ(h.substr(23, 25), c.toField);
    EXPECT_EQ(h[57], ' ');
    EXPECT_EQ(h.substr(58, 25), c.fromField);
    EXPECT_EQ(h.substr(83, 25), "Volume Request" + std::string(11, ' '));
    EXPECT_EQ(h.substr(108, 12), c.passwordField);
    EXPECT_EQ(uint8_t(h[120]), 0xE1);
    EXPECT_EQ(h[121], c.echoByte);
  }
}

TEST_F(MessageBaseTest, CountersIndexRecordAndLockBytes) {
  // 41/1/40 with its 41 index records and message blocks; the lock bytes are
  // not blanks, so putting them back is seen.
  MakeBase(0, 41, 1, 40, "xyzzy!", 10, 41);
  Post(0, "ab\r\n");
  BaseView v = View(0);
  EXPECT_EQ(v.High(), 42);
  EXPECT_EQ(v.Low(), 1);
  EXPECT_EQ(v.Active(), 41);
  EXPECT_EQ(v.Lock(), "xyzzy!");
  ASSERT_EQ(v.index.size(), 42u * 4);
  EXPECT_EQ(v.IndexBlock(40), 42);  // records before it are untouched
  EXPECT_EQ(v.IndexBlock(41), 12);  // the header block: after base header and 10 blocks
  EXPECT_EQ(MbfValue(v.Block(12), 1), 42);
  EXPECT_EQ(v.Blocks(), 14);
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

TEST_F(MessageBaseDeathTest, MissingFilesEndTheDoorWithTheBaseUnchanged) {
  MakeBase(1, 5, 1, 5, "      ", 15, 5);
  WriteFile("body.txt", "x\r\n");
  BaseView before = View(1);
  struct Case {
    const char* what;
    const char* conferenceFile;
    uint16_t conference;
    const char* body;
  } cases[] = {
      {"no conference file", "NOCNAMES", 1, "body.txt"},
      {"conference past the end of the file", "CNAMES", 7, "body.txt"},
      {"no body file", "CNAMES", 1, "nobody.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(PostMessage(c.conferenceFile, c.conference, c.body, "S", "F", "T", " ", ' ', '*'),
                testing::ExitedWithCode(2), "")
        << c.what;
  }
  std::string index = BaseName(1) + ".ndx";
  std::rename(index.c_str(), "saved.ndx");
  EXPECT_EXIT(PostMessage("CNAMES", 1, "body.txt", "S", "F", "T", " ", ' ', '*'), testing::ExitedWithCode(2), "")
      << "no index";
  std::rename("saved.ndx", index.c_str());
  BaseView after = View(1);
  EXPECT_EQ(after.base, before.base);
  EXPECT_EQ(after.index, before.index);
}

TEST_F(MessageBaseDeathTest, FullDiskDuringTheAppendLeavesTheBaseAsItWas) {
  // The base already reaches the file size limit: the first block appended fails.
  MakeBase(1, 40, 1, 40, "xyzzy!", 39, 40);
  BaseView before = View(1);
  auto postPastTheLimit = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{40 * 128, 40 * 128};
    setrlimit(RLIMIT_FSIZE, &limit);
    Post(1, Lines({std::string(300, 'z')}));
  };
  EXPECT_EXIT(postPastTheLimit(), testing::ExitedWithCode(101), "");
  // A limit inside the message: some blocks go out before the disk is full.
  auto postAcrossTheLimit = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{42 * 128, 42 * 128};
    setrlimit(RLIMIT_FSIZE, &limit);
    Post(1, Lines({std::string(300, 'z')}));
  };
  EXPECT_EXIT(postAcrossTheLimit(), testing::ExitedWithCode(101), "");
  BaseView after = View(1);
  EXPECT_EQ(after.base, before.base);
  EXPECT_EQ(after.index, before.index);
}

// The base held by someone else: a board node's "LOCKED" mark, or another
// open file's lock on the header block. Both are waited for about 30 seconds
// of clock time, then reported on the console and the post goes on.
TEST_F(MessageBaseTest, AHoldThatLastsIsGivenUpOnAfterThirtySeconds) {
  MakeBase(0, 3, 1, 3, "LOCKED", 6, 3);
  int32_t start = ClockMsOfDay();
  Post(0, "x\r\n");
  int32_t waited = ClockMsOfDay() - start;
  EXPECT_GE(waited, 30000);
  EXPECT_LE(waited, 30500);
  BaseView v = View(0);
  EXPECT_EQ(v.High(), 4);
  EXPECT_EQ(v.Lock(), "      ") << "a mark that old is taken as stale";
  EXPECT_NE(ScreenText().find("MSGS/CONF0 shows LOCKED for 30 seconds; posting anyway"), std::string::npos);

  int other = open("MSGS/CONF1", O_RDWR);
  ASSERT_GE(other, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 128;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &lock), 0);
  start = ClockMsOfDay();
  Post(1, "x\r\n");
  EXPECT_GE(ClockMsOfDay() - start, 30000);
  close(other);
  EXPECT_EQ(View(1).High(), 1);
  EXPECT_EQ(View(1).Lock(), "      ");
  EXPECT_NE(ScreenText().find("MSGS/CONF1 is held by another node for 30 seconds; posting anyway"),
            std::string::npos);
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
        PostMessage("CNAMES", 2, "body.txt", "Post " + std::to_string(i), "NODE " + std::to_string(p), "SYSOP",
                    " ", ' ', '*');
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

TEST_F(MessageBaseTest, ABoardNodesMarkIsWaitedForUntilCleared) {
  MakeBase(0, 3, 1, 3, "      ", 6, 3);
  std::string base = BaseName(0);
  // A board node is writing: its mark is on the base.
  int board = open(base.c_str(), O_RDWR);
  ASSERT_GE(board, 0);
  ASSERT_EQ(pwrite(board, "LOCKED", 6, 16), 6);
  WriteFile("body.txt", "waited\r\n");
  pid_t poster = InChild([] { PostMessage("CNAMES", 0, "body.txt", "S", "F", "SYSOP", " ", ' ', '*'); });
  ASSERT_GT(poster, 0);
  usleep(700 * 1000);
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
