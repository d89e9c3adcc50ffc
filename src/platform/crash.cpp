#include "platform/crash.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/linedev.h"
#include "platform/terminal.h"

namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Given back when memory runs out, so that the report itself can be made.
constexpr size_t ReserveSize = 64 * 1024;
// A report that hangs (a fault inside the allocator, say) is ended by the alarm.
constexpr unsigned ReportTimeLimitSeconds = 30;

CrashReport report = nullptr;
char* reserve = nullptr;
volatile sig_atomic_t reporting = 0;

// The way out when the report itself fails or hangs: the sysop's terminal and
// the caller line are put back as they were found, with async-signal-safe
// calls only, and the door ends as after any fatal error.
void OnReportFailed(int) {
  RestoreSysopTerminalFromSignal();
  if (LineDevice* line = CallerLine()) line->SuspendForChild(true);
  _exit(99);
}

void CatchReportFailures() {
  struct sigaction action {};
  action.sa_handler = OnReportFailed;
  sigemptyset(&action.sa_mask);
  for (int sig : CrashSignals) sigaction(sig, &action, nullptr);
  sigaction(SIGALRM, &action, nullptr);
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
  CatchReportFailures();
  if (reporting || report == nullptr) OnReportFailed(sig);
  reporting = 1;
  // The crash signal stays blocked while the report runs; a second fault of
  // the same kind must still reach the way out.
  sigset_t crash;
  sigemptyset(&crash);
  sigaddset(&crash, sig);
  sigprocmask(SIG_UNBLOCK, &crash, nullptr);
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
  CatchReportFailures();
  if (reporting || report == nullptr) OnReportFailed(0);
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
  signal(SIGTSTP, SIG_IGN);
}
