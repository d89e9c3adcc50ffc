/*
 * Checks the host file helpers that answer with return codes instead of screen reports:
 * EntryExists, FileCopy, FileDelete, FileRenameNew and RunCommand. Names are matched case-blind
 * against the files each test writes into dir, and DOS wildcards and the NUL device are handled as
 * the case tables show.
 */
#include "support/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/door_test.h"

namespace {

class FileUtilTest : public DoorTest {};

// Unlike DosFileExists, folders count here. "?" stands for exactly one character, so "R?.TXT"
// misses "Report.TXT", while "NOTES.*" matches "notes", which has no extension.
TEST_F(FileUtilTest, EntryExists) {
  WriteFile("Files/Report.TXT", "r");
  WriteFile("Files/notes", "n");
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {"FILES\\REPORT.TXT", true},
      {"files/report.txt", true},
      {"Files", true},
      {"FILES\\*.TXT", true},
      {"files\\REP?RT.*", true},
      {"FILES\\NOTES.*", true},
      {"FILES\\*.*", true},
      {"FILES\\*.ZIP", false},
      {"FILES\\R?.TXT", false},
      {"FILES\\MISSING.TXT", false},
      {"NODIR\\*.*", false},
      {"", false},
      {"NUL", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryExists(c.name), c.exists) << c.name;
}

TEST_F(FileUtilTest, FileCopyCodes) {
  std::string bytes;
  // The bytes cycle through 0 to 255, so every byte value passes through the copy.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i % 256);
  WriteFile("src.bin", bytes);
  WriteFile("empty.bin", "");
  WriteFile("folder/x", "");
  // Codes: 0 copied; 1 source and destination are the same file under any spelling, an absolute
  // path included; 2 the source is missing or is a folder; 3 the destination cannot be made.
  struct Case {
    std::string source, destination;
    int code;
    std::string copied;  // the destination's bytes afterwards ("-" when it must not exist)
  } cases[] = {
      {"src.bin", "dst.bin", 0, bytes},
      {"SRC.BIN", "dst2.bin", 0, bytes},
      {"empty.bin", "dst3.bin", 0, ""},
      {"src.bin", "src.bin", 1, bytes},
      {"src.bin", "SRC.BIN", 1, bytes},
      {"src.bin", dir + "/src.bin", 1, bytes},
      {"missing.bin", "dst4.bin", 2, "-"},
      {"folder", "dst5.bin", 2, "-"},
      {"src.bin", "nodir/dst6.bin", 3, "-"},
      {"src.bin", "folder", 3, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileCopy(c.source, c.destination), c.code) << c.source << " -> " << c.destination;
    struct stat st;
    // "-" requires that no regular file exists at the destination; a folder already there is
    // allowed.
    if (c.copied == "-")
      EXPECT_FALSE(stat(c.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << c.destination;
    else
      EXPECT_EQ(ReadFile(c.destination == dir + "/src.bin" || c.destination == "SRC.BIN"
                             ? "src.bin"
                             : c.destination),
                c.copied)
          << c.destination;
  }
  // The copies onto itself must not have emptied the source.
  EXPECT_EQ(ReadFile("src.bin"), bytes);
}

TEST_F(FileUtilTest, FileDeleteCodes) {
  WriteFile("Work.Tmp", "x");
  WriteFile("keep.txt", "k");
  WriteFile("folder/x", "");
  // Codes: 0 deleted; -1 nothing by that name, a second delete included; 1 refused for a folder, a
  // wildcard or NUL.
  struct Case {
    std::string name;
    int code;
  } cases[] = {
      {"WORK.TMP", 0},
      {"WORK.TMP", -1},
      {"missing.txt", -1},
      {"folder", 1},
      {"*.TXT", 1},
      {"NUL", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FileDelete(c.name), c.code) << c.name;
  // keep.txt survives, so "*.TXT" was not expanded.
  EXPECT_EQ(ReadFile("keep.txt"), "k");
  struct stat st;
  EXPECT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A name that is taken is never written over; the file keeps its own name then.
TEST_F(FileUtilTest, FileRenameNewNeverReplaces) {
  WriteFile("first.req", "one");
  WriteFile("second.req", "two");
  // Codes: 0 renamed, 1 the new name is taken, -1 the source is missing.
  EXPECT_EQ(FileRenameNew("first.req", "kept.req"), 0);
  EXPECT_EQ(FileRenameNew("second.req", "kept.req"), 1);
  EXPECT_EQ(ReadFile("kept.req"), "one");
  EXPECT_EQ(ReadFile("second.req"), "two");
  EXPECT_FALSE(FileExists("first.req"));
  EXPECT_EQ(FileRenameNew("missing.req", "other.req"), -1);
  EXPECT_FALSE(FileExists("other.req"));
}

TEST_F(FileUtilTest, RunCommandThroughTheInterpreter) {
  EXPECT_EQ(RunCommand("echo hello > made.txt"), 0);
  EXPECT_EQ(ReadFile("made.txt"), "hello\n");

  // Long command lines reach the interpreter whole.
  std::string word(300, 'w');
  EXPECT_EQ(RunCommand("echo " + word + " > long.txt"), 0);
  EXPECT_EQ(ReadFile("long.txt"), word + "\n");

  // ComSpec picks the interpreter; a path to nothing gives 2 and the command never runs.
  door.ComSpec = "/bin/sh";
  EXPECT_EQ(RunCommand("echo named > named.txt"), 0);
  EXPECT_EQ(ReadFile("named.txt"), "named\n");

  door.ComSpec = dir + "/no-shell";
  EXPECT_EQ(RunCommand("echo never > never.txt"), 2);
  EXPECT_FALSE(FileExists("never.txt"));
}

}  // namespace
