// Run-time errors: a fatal input/output error of a required file or another
// condition the door cannot go on from. Before the kit installs its exit
// handler the program ends with the error number as exit code; afterwards the
// handler reports "Runtime error: N PC=SSSS:OOOO" through the fatal-error exit.
#pragma once

#include <cstdint>
#include <functional>

using RunTimeErrorHandler = std::function<void(int code, uint32_t address)>;

void SetRunTimeErrorHandler(RunTimeErrorHandler handler);
[[noreturn]] void RunTimeError(int code, uint32_t address = 0);
// An input/output result check: a non-zero result is a run-time error.
void IoCheck(int result);
