// Local runs of the real door for end-to-end tests: a board from the fixture
// builder in a temporary folder, the door started in it with local keys from
// a FIFO, a set clock and a screen dump, and a time limit that kills a door
// that hangs. The pieces (board, process, dump) stand alone so a remote-call
// test can use them too.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

std::string KorvaBinary();      // KORVA_BINARY, else "korva" beside the test program
std::string KorvaSourceDir();   // KORVA_SOURCE_DIR, else the source tree of this file

// A fresh temporary folder, removed by the destructor.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};

// Runs tools/mkboard.py into folder with key=value settings; true on success.
bool BuildBoard(const std::string& folder, const std::vector<std::string>& settings);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);

struct DoorOptions {
  std::vector<std::string> args;
  std::string folder;                 // the door's current directory
  std::vector<std::string> env;       // NAME=value entries added to the environment
  std::string keys;                   // written to the KORVA_LOCAL_KEYS FIFO; none when empty
  std::vector<std::pair<int, int>> fds;  // (descriptor here, number in the door)
  int timeoutMs = 20000;
};

struct DoorProcess {
  pid_t pid = -1;
  int exitCode = -1;   // the exit code, or -1 when killed or still running
  int signal = 0;      // the signal that ended the door, if one did
  bool timedOut = false;
  std::string stderrPath;
};

// Starts the door; its standard input is the null device, its standard output
// and error go to door.out in its folder.
DoorProcess LaunchDoor(const DoorOptions& options);
// Waits at most timeoutMs; a door still running then is killed and marked.
void FinishDoor(DoorProcess& door, int timeoutMs);
// Both in one: the common case of a run that needs no caller.
DoorProcess RunDoor(const DoorOptions& options);

// The screen as the door wrote it at exit (KORVA_SCREEN_DUMP).
struct ScreenDump {
  std::vector<std::string> rows;      // 25 rows of 80 code page 437 bytes
  std::vector<std::vector<uint8_t>> attrs;
  bool valid = false;

  std::string Row(int row) const;     // 1-based, trailing blanks removed
  std::string Text(int column, int row, int length) const;
  uint8_t Attr(int column, int row) const;
  int FindRow(const std::string& text) const;  // 0 when no row holds it
  std::string All() const;            // rows joined by LF, for messages
};

ScreenDump ReadScreenDump(const std::string& path);

// A test with its own board in a temporary folder: the board's files as
// handed over are kept to compare with what the door writes back.
class BoardTest : public ::testing::Test {
 protected:
  void MakeBoard(const std::vector<std::string>& settings = {}) {
    ASSERT_FALSE(root.path.empty());
    ASSERT_TRUE(BuildBoard(root.path, settings));
    originalSys = ReadWholeFile(Pcb("PCBOARD.SYS"));
    originalUsers = ReadWholeFile(Pcb("USERS"));
  }
  std::string Door(const std::string& name) const { return root.path + "/door/" + name; }
  std::string Pcb(const std::string& name) const { return root.path + "/pcb/" + name; }

  TempFolder root;
  std::string originalSys, originalUsers;
};
