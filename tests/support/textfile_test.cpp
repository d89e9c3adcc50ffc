#include "support/textfile.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <vector>

#include "common/door_test.h"
#include "common/local_screen.h"
#include "platform/screen.h"
#include "support/dosfile.h"

namespace {

bool ScreenShows(const std::string& text) {
  for (const std::string& line : ScreenLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Buffer sizes that put line ends on and across buffer edges.
const size_t BufferSizes[] = {1, 2, 3, 7, 128, 65536};

class TextFileTest : public DoorTest {
 protected:
  // Reads the file line by line until the end, with the given buffer size.
  std::vector<std::string> Lines(size_t bufferSize) {
    DosText f;
    AssignDosText(f, "in.txt");
    SetTextBuffer(f, bufferSize);
    EXPECT_EQ(OpenRead(f), 0);
    std::vector<std::string> lines;
    while (!TextEof(f) && lines.size() < 100) lines.push_back(ReadTextLine(f));
    CloseText(f);
    return lines;
  }
  std::vector<std::string> RawLines(size_t bufferSize, int calls) {
    DosText f;
    AssignDosText(f, "in.txt");
    SetTextBuffer(f, bufferSize);
    EXPECT_EQ(OpenRead(f), 0);
    std::vector<std::string> lines;
    for (int i = 0; i < calls; ++i) lines.push_back(ReadRawLine(f));
    CloseText(f);
    return lines;
  }
};

using LineList = std::vector<std::string>;

TEST_F(TextFileTest, ReadTextLineAcrossBufferEdges) {
  std::string longLine(5000, 'L');
  struct Case {
    std::string contents;
    LineList lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nbc", {"a", "bc"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\n\nb", {"a", "", "", "b"}},
      {"top\x1A" "after", {"top"}},
      {"\x1A", {}},
      {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
      {longLine + "\r\nnext\r\n", {std::string(255, 'L'), "next"}},
      {longLine, {std::string(255, 'L')}},
  };
  for (const Case& c : cases) {
    WriteFile("in.txt", c.contents);
    for (size_t size : BufferSizes) EXPECT_EQ(Lines(size), c.lines) << c.contents.substr(0, 20) << " / " << size;
  }
}

TEST_F(TextFileTest, CharsCharAndSkip) {
  WriteFile("in.txt", "abcdef\r\nxy\r\nz");
  for (size_t size : BufferSizes) {
    DosText f;
    AssignDosText(f, "in.txt");
    SetTextBuffer(f, size);
    ASSERT_EQ(OpenRead(f), 0);
    EXPECT_EQ(ReadTextChars(f, 4), "abcd");
    EXPECT_EQ(ReadTextChars(f, 10), "ef");
    EXPECT_EQ(ReadTextChars(f, 10), "");
    SkipTextLine(f);
    EXPECT_EQ(ReadTextChar(f), 'x');
    SkipTextLine(f);
    EXPECT_EQ(ReadTextChar(f), 'z');
    EXPECT_EQ(ReadTextChar(f), -1);
    EXPECT_TRUE(TextEof(f));
    EXPECT_EQ(ReadTextLine(f), "");
    CloseText(f);
  }
}

TEST_F(TextFileTest, ReadRawLine) {
  std::string eof = "\x1A";
  std::string line255(255, 'w');
  std::string line300;
  for (int i = 0; i < 300; ++i) line300 += static_cast<char>('a' + i % 26);
  struct Case {
    std::string contents;
    LineList lines;  // the first calls' results
  } cases[] = {
      {"ab\r\ncd", {"ab", "cd", eof, eof}},
      {"\r\n", {"", eof}},
      {"", {eof, eof}},
      {"text\x1A", {"text", eof}},
      {"a\rb\n", {"ab", eof}},
      {std::string("x\0\x07y\n", 5), {std::string("x\0\x07y", 4), eof}},
      {line255 + "\r\n" + "next", {line255, "next", eof}},
      // The 256th character is lost and the next call goes on with the 257th.
      {line300 + "\r\n", {line300.substr(0, 255), line300.substr(256), eof}},
  };
  for (const Case& c : cases) {
    WriteFile("in.txt", c.contents);
    for (size_t size : {size_t{1}, size_t{3}, size_t{7}, size_t{8704}})
      EXPECT_EQ(RawLines(size, static_cast<int>(c.lines.size())), c.lines) << c.contents.substr(0, 20) << " / " << size;
  }
}

TEST_F(TextFileTest, RawLineReaderAndTextReadsShareThePosition) {
  WriteFile("in.txt", "one\r\ntwo\r\nthree\r\n");
  DosText f;
  AssignDosText(f, "in.txt");
  SetTextBuffer(f, 8704);
  ASSERT_EQ(OpenRead(f), 0);
  EXPECT_EQ(ReadRawLine(f), "one");
  EXPECT_EQ(ReadTextLine(f), "two");
  EXPECT_EQ(ReadRawLine(f), "three");
  EXPECT_EQ(ReadRawLine(f), "\x1A");
  CloseText(f);
}

TEST_F(TextFileTest, OpenResults) {
  DosText f;
  AssignDosText(f, "missing.txt");
  EXPECT_EQ(door.DosFileName, "missing.txt");
  EXPECT_NE(OpenRead(f), 0);
  EXPECT_EQ(f.Handle, -1);
  EXPECT_TRUE(ScreenLines().empty());

  AssignDosText(f, "nodir\\out.txt");
  EXPECT_NE(OpenWrite(f), 0);
  EXPECT_EQ(ScreenLines(), LineList{" DOS error [dir not found] on file [nodir\\out.txt]"});

  // A long name is used whole.
  AssignDosText(f, std::string(70, 'n'));
  EXPECT_EQ(f.Name, std::string(70, 'n'));
  EXPECT_EQ(OpenWrite(f), 0);
  WriteText(f, "x");
  CloseText(f);
  EXPECT_EQ(ReadFile(std::string(70, 'n')), "x");
  EXPECT_FALSE(FileExists(std::string(64, 'n')));
}

TEST_F(TextFileTest, WritesReachTheFileByClose) {
  std::string expected;
  for (size_t size : {size_t{1}, size_t{128}, size_t{4096}}) {
    DosText f;
    AssignDosText(f, "out.txt");
    SetTextBuffer(f, size);
    ASSERT_EQ(OpenWrite(f), 0);
    expected.clear();
    for (int i = 0; i < 500; ++i) {
      std::string line = "line " + std::to_string(i) + std::string(i % 37, '.');
      WriteTextLine(f, line);
      expected += line + "\r\n";
    }
    WriteText(f, std::string(10000, 'z'));
    expected += std::string(10000, 'z');
    EXPECT_TRUE(CloseText(f)) << size;
    EXPECT_EQ(ReadFile("out.txt"), expected) << size;
  }
}

// A disk that fills up (here a file size limit) while the text is written:
// the close says so whether the short write was a full buffer on the way or
// the last bytes drained by the close itself, and a text that fits is whole.
TEST_F(TextFileTest, CloseTellsOfWritesThatDidNotReachTheFile) {
  struct Case {
    size_t textBytes, limitBytes;
    bool whole;
  } cases[] = {
      {100, 1000, true},    // drained by the close, fits
      {1000, 1000, true},   // exactly the room there is
      {100, 50, false},     // the close's own drain goes short
      {5000, 1000, false},  // a full buffer goes short on the way
      {5000, 0, false},     // nothing at all can be written
  };
  for (const Case& c : cases) {
    auto write = [&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{rlim_t(c.limitBytes), rlim_t(c.limitBytes)};
      setrlimit(RLIMIT_FSIZE, &limit);
      DosText f;
      AssignDosText(f, "full.txt");
      SetTextBuffer(f, 512);
      if (OpenWrite(f) != 0) _exit(3);
      WriteText(f, std::string(c.textBytes, 'q'));
      bool whole = CloseText(f);
      // A file opened again starts with no failure of the one before.
      if (OpenWrite(f) != 0 || !CloseText(f)) _exit(4);
      _exit(whole ? 0 : 1);
    };
    EXPECT_EXIT(write(), testing::ExitedWithCode(c.whole ? 0 : 1), "")
        << c.textBytes << " into " << c.limitBytes;
  }
}

TEST_F(TextFileTest, AppendWritesOverTheEndMark) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"line1\r\n\x1A", "line1\r\nadded\r\n"},
      {"line1\r\n", "line1\r\nadded\r\n"},
      {std::string(200, 'a') + "\x1A\x1A", std::string(200, 'a') + "added\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile("log.txt", c.before);
    DosText f;
    AssignDosText(f, "LOG.TXT");
    ASSERT_EQ(OpenAppend(f), 0);
    WriteTextLine(f, "added");
    CloseText(f);
    EXPECT_EQ(ReadFile("log.txt"), c.after);
  }
  DosText f;
  AssignDosText(f, "new.log");
  ASSERT_EQ(OpenAppend(f), 0);
  WriteTextLine(f, "first");
  CloseText(f);
  EXPECT_EQ(ReadFile("new.log"), "first\r\n");
  EXPECT_TRUE(ScreenLines().empty());
}

TEST_F(TextFileTest, CopyFileSizes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{61440}, size_t{61441}, size_t{2 * 61440}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    WriteFile("src.bin", bytes);
    CopyFile("SRC.BIN", "dst.bin");
    EXPECT_EQ(ReadFile("dst.bin"), bytes) << size;
  }
  EXPECT_TRUE(ScreenLines().empty());

  // Onto itself under another spelling: the bytes stay.
  WriteFile("self.txt", "keep me");
  CopyFile("self.txt", dir + "/SELF.TXT");
  EXPECT_EQ(ReadFile("self.txt"), "keep me");

  CopyFile("missing.bin", "never.bin");
  EXPECT_FALSE(FileExists("never.bin"));
}

// Writes beyond a file-size limit fail like a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST_F(TextFileTest, CopyOntoAFullDiskLeavesNoDestination) {
  WriteFile("src.bin", std::string(200000, 'd'));
  door.PcbSys[0] = '-';  // the caller's output is shown on the local screen
  {
    FileSizeLimit limit(100000);
    CopyFile("src.bin", "dst.bin");
  }
  EXPECT_FALSE(FileExists("dst.bin"));
  EXPECT_TRUE(ScreenShows("Sorry, no disk space for dst.bin"));
}

TEST_F(TextFileTest, MoveFile) {
  WriteFile("a.txt", "contents");
  utimbuf old{1000000000, 1000000000};
  utime("a.txt", &old);
  MoveFile("A.TXT", "b.txt");
  EXPECT_FALSE(FileExists("a.txt"));
  EXPECT_EQ(ReadFile("b.txt"), "contents");
  struct stat st;
  ASSERT_EQ(stat("b.txt", &st), 0);
  EXPECT_GT(st.st_mtime, 1000000000);

  WriteFile("empty.txt", "");
  MoveFile("empty.txt", "moved.txt");
  EXPECT_EQ(ReadFile("moved.txt"), "");
  EXPECT_FALSE(FileExists("empty.txt"));

  // The rename and the copy both fail: the source stays where it was.
  WriteFile("keep.txt", "precious");
  WriteFile("folder/inside", "");
  MoveFile("keep.txt", "folder");
  EXPECT_EQ(ReadFile("keep.txt"), "precious");
}

}  // namespace
