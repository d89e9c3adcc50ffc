#include "support/runtime.h"

#include <cstdio>
#include <cstdlib>

#include "common/door_test.h"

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

}  // namespace
