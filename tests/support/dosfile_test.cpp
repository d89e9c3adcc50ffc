/*
 * Checks the DOS-style file layer: how a name is cleaned and kept in door.DosFileName, how opens,
 * creates, reads, writes, seeks and deletes map onto host files, and which failures leave a " DOS
 * error [...] on file [...]" line on the local screen. Relative names resolve inside the fixture's
 * dir, the folder that WriteFile and ReadFile use, with backslashes and letter case matched to the
 * files there. ScreenLines gathers the screen's lines, and ResetLocalScreen empties them between
 * cases so that each check sees only its own report.
 */
#include "support/dosfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/door_test.h"
#include "common/local_screen.h"
#include "platform/screen.h"
#include "support/runtime.h"

namespace {

class DosFileTest : public DoorTest {};

// Trailing blanks and control characters are cut while leading spaces stay, and a name left empty
// becomes "Nul". A 70-character name, one with spaces inside past its 63rd character, and one
// exactly HostNameLimit long are all kept whole.
TEST_F(DosFileTest, SetFileNameTrimsAndNamesTheNullDevice) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"C:\\PCB\\USERS  ", "C:\\PCB\\USERS"},
      {"name\t\r\n", "name"},
      {"  lead", "  lead"},
      {"", "Nul"},
      {"   ", "Nul"},
      {std::string(70, 'x'), std::string(70, 'x')},
      {std::string(63, 'x') + "  y", std::string(63, 'x') + "  y"},
      {std::string(HostNameLimit, 'x'), std::string(HostNameLimit, 'x')},
  };
  for (const Case& c : cases) {
    SetFileName(c.name);
    EXPECT_EQ(door.DosFileName, c.expected) << c.name;
  }
}

// Names are used whole up to the host's limit, so a board in a deep folder
// works; a longer name is refused with a run-time error whose report names
// it, and no file is opened under a cut name.
TEST_F(DosFileTest, NamesAreWholeUpToTheHostsLimit) {
  // Each round adds 41 characters, so four rounds give a 164-character folder path, longer than
  // the 150 the assertion asks for.
  std::string deep;
  while (deep.size() < 150) deep += std::string(40, 'd') + "/";
  WriteFile(deep + "MESSAGES", "posts");
  std::string name = dir + "/" + deep + "MESSAGES";
  ASSERT_GT(name.size(), 150u);
  int handle = DosOpen(name, DosRead_);
  ASSERT_GE(handle, 0);
  char bytes[8] = {};
  EXPECT_EQ(DosRead(handle, bytes, sizeof bytes), 5);
  DosClose(handle);
  // The name the open was given is kept whole for error reports.
  EXPECT_EQ(door.DosFileName, name);

  // The handler throws the code, so a refused name unwinds into the catch below instead of ending
  // the test program; it is cleared at the end so that later tests get the default again.
  SetRunTimeErrorHandler([](int code, uint32_t) { throw code; });
  // The folder prefix pushes this name past HostNameLimit.
  std::string tooLong = dir + "/" + std::string(HostNameLimit, 'x');
  // The unary plus turns each captureless lambda into a plain function pointer, so the three share
  // one type in the braced list.
  for (auto call : {+[](const std::string& n) { DosOpen(n, DosRead_); },
                    +[](const std::string& n) { DosCreate(n); },
                    +[](const std::string& n) { DosDelete(n); }}) {
    door.DosFileName.clear();
    try {
      call(tooLong);
      ADD_FAILURE() << "a name past the host's limit was used";
    } catch (int code) {
      EXPECT_EQ(code, ENAMETOOLONG);
      // The run-time error report's line names the file whole.
      EXPECT_EQ(FileErrorLine(code), tooLong + ": file name too long");
    }
    // Even a refused name is recorded, which is how FileErrorLine can name it.
    EXPECT_EQ(door.DosFileName, tooLong);
  }
  SetRunTimeErrorHandler(nullptr);
}

TEST_F(DosFileTest, OpeningMissingAndPresentFiles) {
  // A missing file, or a missing folder on the way to it, returns -1 with no screen line, unlike
  // the refused open tested further down.
  EXPECT_EQ(DosOpen("missing.dat", 0), -1);
  EXPECT_EQ(DosOpen("nodir\\missing.dat", 2), -1);
  EXPECT_TRUE(ScreenLines().empty());

  WriteFile("Sub/Data.Txt", "hello");
  // This name still finds "Sub/Data.Txt" although its case, separator and trailing spaces differ.
  int handle = DosOpen("SUB\\DATA.TXT   ", 0);
  ASSERT_GE(handle, 0);
  char buffer[16];
  EXPECT_EQ(DosRead(handle, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  // A read at the end of the file returns 0, not -1.
  EXPECT_EQ(DosRead(handle, buffer, sizeof buffer), 0);
  DosClose(handle);

  // The empty name is the null device, which always exists.
  EXPECT_TRUE(DosFileExists(""));
  handle = DosOpen("", 2);
  EXPECT_GE(handle, 0);
  DosClose(handle);
  // DosFileExists counts only files, whereas EntryExists also accepts folders.
  EXPECT_FALSE(DosFileExists("Sub"));  // folders are not files
  EXPECT_TRUE(ScreenLines().empty());
}

// A FIFO or a socket's name opened for reading would hold the door until a
// writer came: it is refused at once, named on the console.
TEST_F(DosFileTest, ReadingAFifoOrASocketIsRefused) {
  ASSERT_EQ(mkfifo((dir + "/korva.cfg").c_str(), 0600), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = dir + "/VOLUMES.LST";
  // The strcpy below needs the path and its terminator to fit in sun_path.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding puts the socket's entry into dir, where DosOpen then finds it by name.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    const char* said;
  } cases[] = {
      {"korva.cfg", " DOS error [a FIFO, not a file] on file [korva.cfg]"},
      {"VOLUMES.LST", " DOS error [a socket, not a file] on file [VOLUMES.LST]"},
  };
  for (const Case& c : cases) {
    ResetLocalScreen();
    EXPECT_EQ(DosOpen(c.name, DosRead_), -1) << c.name;
    // A FIFO or a socket gives one line and error 5, not the five repeated lines of the refused
    // open below.
    EXPECT_EQ(DosLastError(), 5);
    EXPECT_EQ(ScreenLines(), std::vector<std::string>{c.said});
  }
  close(listener);
}

// A file that exists but cannot be opened is reported once for each of five
// tries. A running program cannot be opened for writing, even by root.
TEST_F(DosFileTest, RefusedOpenIsReportedFiveTimes) {
  // The open is tried five times and each try prints its line before -1 comes back; DosLastError
  // then holds the number shown in the lines.
  EXPECT_EQ(DosOpen("/proc/self/exe", 1), -1);
  std::vector<std::string> expected(5, " DOS error [26] on file [/proc/self/exe]");
  EXPECT_EQ(ScreenLines(), expected);
  EXPECT_EQ(DosLastError(), 26);
}

TEST_F(DosFileTest, CreateFailuresAreReportedOnce) {
  // With no KORVA_DRIVE_Q variable the Q: path cannot be resolved, and it fails as "dir not found"
  // just like a missing relative folder.
  unsetenv("KORVA_DRIVE_Q");
  WriteFile("folder/x", "");
  struct Case {
    std::string name, line;
  } cases[] = {
      {"Q:\\DATA\\NEW.TXT", " DOS error [dir not found] on file [Q:\\DATA\\NEW.TXT]"},
      {"nodir\\new.txt", " DOS error [dir not found] on file [nodir\\new.txt]"},
      {"FOLDER", " DOS error [access denied] on file [FOLDER]"},
  };
  // A create is tried only once, so each failure gives exactly one line.
  for (const Case& c : cases) {
    ResetLocalScreen();
    EXPECT_EQ(DosCreate(c.name), -1) << c.name;
    EXPECT_EQ(ScreenLines(), std::vector<std::string>{c.line});
  }
}

TEST_F(DosFileTest, CreateEmptiesAnExistingFileFoundCaseBlind) {
  WriteFile("korvastr.xxx", "old contents");
  // The upper-case name finds the lower-case file and empties it; the FileExists check after the
  // close shows that no second file was made under the upper-case spelling.
  int handle = DosCreate("KORVASTR.XXX");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(DosWrite(handle, "new", 3), 3);
  DosClose(handle);
  EXPECT_EQ(ReadFile("korvastr.xxx"), "new");
  EXPECT_FALSE(FileExists("KORVASTR.XXX"));
}

TEST_F(DosFileTest, PrinterOutputIsAppended) {
  // KORVA_LPT1 names the host file that LPT1 output goes to.
  setenv("KORVA_LPT1", (dir + "/printer.txt").c_str(), 1);
  for (const char* text : {"first\r\n", "second\r\n"}) {
    EXPECT_TRUE(DosFileExists("LPT1"));
    // Creating LPT1 appends rather than truncating, and so does the write-mode open of "lpt1"
    // after it; otherwise only "second" would be left.
    int handle = DosCreate("LPT1");
    ASSERT_GE(handle, 0);
    DosWrite(handle, text, static_cast<int>(strlen(text)));
    DosClose(handle);
    handle = DosOpen("lpt1", 1);
    ASSERT_GE(handle, 0);
    DosClose(handle);
  }
  unsetenv("KORVA_LPT1");
  EXPECT_EQ(ReadFile("printer.txt"), "first\r\nsecond\r\n");
}

TEST_F(DosFileTest, SeekBeforeEofMark) {
  // The position is where the handle must end up: the offset of the first end mark (0x1A), or the
  // file's size when no mark is found.
  struct Case {
    std::string contents;
    uint32_t position;
  } cases[] = {
      {"", 0},
      {std::string(299, 'a') + "\x1A", 299},
      {std::string(300, 'a'), 300},
      {std::string(260, 'a') + "\x1A" + std::string(39, 'b'), 260},
      {std::string(100, 'a') + "\x1A" + std::string(199, 'b'), 300},  // the mark is not in the last block
      {std::string(255, 'a') + "\x1A", 255},
      {std::string(256, 'a'), 256},
      {"\x1A\x1A", 0},
  };
  // Only the tail of the file is searched: in the 300-byte files the mark at 260 is found but the
  // one at 100 is not, so that handle stays at 300. Of two marks the first one wins, so "\x1A\x1A"
  // gives 0.
  for (const Case& c : cases) {
    WriteFile("log.txt", c.contents);
    int handle = DosOpen("log.txt", 2);
    ASSERT_GE(handle, 0);
    SeekBeforeEofMark(handle);
    EXPECT_EQ(DosPosition(), c.position) << c.contents.size();
    // DosPosition and the descriptor's own offset must agree.
    EXPECT_EQ(lseek(handle, 0, SEEK_CUR), static_cast<off_t>(c.position));
    DosClose(handle);
  }
}

// A log past 16 MB must be appended at its end, not in its middle.
TEST_F(DosFileTest, SeekBeforeEofMarkInALargeFile) {
  // The size is 16 MiB plus 300 bytes; ftruncate makes a file of zeros and pwrite puts the only
  // mark in its last byte, so the handle must land at size - 1.
  const off_t size = (off_t{16} << 20) + 300;
  int fd = open("big.log", O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size - 1), 0);
  ASSERT_EQ(pwrite(fd, "\x1A", 1, size - 1), 1);
  close(fd);
  int handle = DosOpen("big.log", 2);
  SeekBeforeEofMark(handle);
  EXPECT_EQ(lseek(handle, 0, SEEK_CUR), size - 1);
  DosClose(handle);
}

TEST_F(DosFileTest, SeekRecordUsesTheUnsignedProduct) {
  WriteFile("users", std::string(2000, 'u'));
  int handle = DosOpen("users", 2);
  ASSERT_GE(handle, 0);
  // 3 records of 400 bytes give 1200.
  DosSeekRecord(handle, 3, 400, 0);
  EXPECT_EQ(DosPosition(), 1200u);
  // 65535 * 65535 = 4294836225 fits in 32 unsigned bits but not in a signed 32-bit int, so this
  // position shows that the product was taken unsigned; a seek past the end also prints nothing.
  DosSeekRecord(handle, 65535, 65535, 0);
  EXPECT_EQ(DosPosition(), 4294836225u);
  // Origin 2 counts from the end: 2000 - 100 = 1900.
  DosSeek(handle, -100, 2);
  EXPECT_EQ(DosPosition(), 1900u);
  DosClose(handle);
  EXPECT_TRUE(ScreenLines().empty());
}

TEST_F(DosFileTest, DeleteNeverReportsAndSparesDevices) {
  WriteFile("Work.Tmp", "x");
  // The name is matched case-blind, so "Work.Tmp" is removed.
  DosDelete("WORK.TMP");
  EXPECT_FALSE(FileExists("Work.Tmp"));
  // A second delete of the same name, and the deletes of NUL and the empty name below, print
  // nothing.
  DosDelete("WORK.TMP");
  DosDelete("NUL");
  DosDelete("");
  struct stat st;
  // NUL and the empty name stand for the null device, so /dev/null must still be a character
  // device afterwards.
  EXPECT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(ScreenLines().empty());
}

}  // namespace
