#include "platform/crash.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Given back when memory runs out, so that the report itself can be made.
constexpr size_t ReserveSize = 64 * 1024;
// A report that hangs (a fault inside the allocator, say) is ended by the alarm.
constexpr unsigned ReportTimeLimitSeconds = 30;

CrashReport report = nullptr;
char* reserve = nullptr;
volatile sig_atomic_t reporting = 0;

void RestoreDefaultHandlers() {
  for (int sig : CrashSignals) signal(sig, SIG_DFL);
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
  RestoreDefaultHandlers();
  if (reporting || report == nullptr) _exit(99);
  reporting = 1;
  alarm(ReportTimeLimitSeconds);
  // Only faults the processor raised carry an address; a signal sent by
  // another process does not.
  uint32_t address = 0;
  if (info != nullptr && info->si_code > 0)
    address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  report(RunTimeErrorForSignal(sig), address);
  _exit(99);
}

void OnOutOfMemory() {
  delete[] reserve;
  reserve = nullptr;
  std::set_new_handler(nullptr);
  if (reporting || report == nullptr) _exit(99);
  reporting = 1;
  report(HeapOverflow, 0);
  _exit(99);
}

}  // namespace

int RunTimeErrorForSignal(int signalNumber) {
  return signalNumber == SIGFPE ? DivisionByZero : GeneralProtectionFault;
}

void InstallCrashHandlers(CrashReport crashReport) {
  report = crashReport;
  reporting = 0;
  if (reserve == nullptr) reserve = new char[ReserveSize];
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int sig : CrashSignals) sigaction(sig, &action, nullptr);
  std::set_new_handler(OnOutOfMemory);
}

void IgnoreInterruptKeys() {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
}
