#include "platform/signals.h"

#include <signal.h>

namespace {

volatile sig_atomic_t hangUpRequested = 0;

void OnHangUpSignal(int) { hangUpRequested = 1; }

}  // namespace

void InstallLineSignals() {
  signal(SIGPIPE, SIG_IGN);
  // A file that reaches the size limit then fails its write, which the door
  // reports, instead of ending the program on the spot.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = OnHangUpSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() should wake up and see the flag.
  action.sa_flags = 0;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool HangUpRequested() { return hangUpRequested != 0; }

void ClearHangUpRequest() { hangUpRequested = 0; }

void RestoreDefaultSignals() {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}
