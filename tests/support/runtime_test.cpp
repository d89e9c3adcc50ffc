#include "support/runtime.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include "common/door_test.h"
#include "kit/door_state.h"

namespace {

using RuntimeDeathTest = DoorTest;

TEST_F(RuntimeDeathTest, WithoutHandlerTheErrorNumberIsTheExitCode) {
  EXPECT_EXIT(RunTimeError(2), testing::ExitedWithCode(2), "Runtime error 2");
  EXPECT_EXIT(IoCheck(103), testing::ExitedWithCode(103), "Runtime error 103");
  IoCheck(0);
}

TEST_F(RuntimeDeathTest, HandlerGetsCodeAndAddress) {
  SetRunTimeErrorHandler([](int code, uint32_t address) {
    fprintf(stderr, "handled %d at %X\n", code, address);
    exit(99);
  });
  EXPECT_EXIT(RunTimeError(5, 0x1234ABCD), testing::ExitedWithCode(99), "handled 5 at 1234ABCD");
  // A handler that comes back still ends the program with the error number.
  SetRunTimeErrorHandler([](int, uint32_t) {});
  EXPECT_EXIT(IoCheck(4), testing::ExitedWithCode(4), "Runtime error 4");
}

// The line that names a run-time error's file: the innermost task in force,
// else the last name the file calls were given; nothing for program faults.
TEST_F(RuntimeDeathTest, FileErrorLineNamesTheFile) {
  EXPECT_EQ(FileErrorLine(2), "");  // no task, no file call yet
  door.DosFileName = "C:\\PCB\\USERS";
  EXPECT_EQ(FileErrorLine(5), "C:\\PCB\\USERS: access denied");
  EXPECT_EQ(FileErrorLine(ENAMETOOLONG), "C:\\PCB\\USERS: file name too long");
  EXPECT_EQ(FileErrorLine(201), "");
  {
    FileTask outer("volume list", "/srv/VOLS.LST", "korva.cfg line 10");
    EXPECT_EQ(FileErrorLine(2), "korva.cfg line 10: volume list /srv/VOLS.LST: no such file");
    {
      FileTask inner("listing", "", "volume list /srv/VOLS.LST line 4");
      EXPECT_EQ(FileErrorLine(3), "volume list /srv/VOLS.LST line 4: listing (no name): no such folder");
    }
    EXPECT_EQ(FileErrorLine(100), "korva.cfg line 10: volume list /srv/VOLS.LST: read error");
    EXPECT_EQ(FileErrorLine(216), "");
  }
  FileTask bare("door configuration", "korva.cfg");
  EXPECT_EQ(FileErrorLine(101), "door configuration korva.cfg: write error");
  // Before the exit handler, standard error gets the line after the number.
  EXPECT_EXIT(IoCheck(2), testing::ExitedWithCode(2),
              "Runtime error 2\ndoor configuration korva.cfg: no such file");
}

}  // namespace
