// Fatal signals and memory exhaustion, turned into the door's run-time error
// report: SIGSEGV and SIGBUS give 216 (general protection fault), SIGILL 216,
// SIGFPE 200 (division by zero), an allocation that fails 203 (heap overflow).
#pragma once

#include <cstdint>

constexpr int GeneralProtectionFault = 216;
constexpr int DivisionByZero = 200;
constexpr int HeapOverflow = 203;

// Called once per run with the error number and the fault address (0 when the
// signal carries none); it is expected not to return.
using CrashReport = void (*)(int errorCode, uint32_t address);

void InstallCrashHandlers(CrashReport report);
// Ctrl-C, Ctrl-\ and Ctrl-Z from a terminal in line mode (the sysop's, or a
// board's before the door makes it raw) neither stop nor interrupt the door.
void IgnoreInterruptKeys();
int RunTimeErrorForSignal(int signalNumber);
