#include "platform/signals.h"

#include <signal.h>

#include "platform/wait.h"

namespace {

volatile sig_atomic_t hangUpRequested = 0;
volatile sig_atomic_t hangUpSignal = 0;

void OnHangUpSignal(int sig) {
  if (!hangUpRequested) hangUpSignal = sig;
  hangUpRequested = 1;
  WakeWaitFromSignal();
}

}  // namespace

void InstallLineSignals() {
  signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit a write past it fails with its error instead of
  // killing the door halfway through closing.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = OnHangUpSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait should wake up and see the flag.
  action.sa_flags = 0;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A door started with these blocked would never hear the board hang up; a
  // signal already pending arrives here, with the handler in place.
  sigset_t hangUps;
  sigemptyset(&hangUps);
  sigaddset(&hangUps, SIGHUP);
  sigaddset(&hangUps, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &hangUps, nullptr);
}

bool HangUpRequested() { return hangUpRequested != 0; }

int HangUpSignal() { return hangUpSignal; }

void ClearHangUpRequest() {
  hangUpRequested = 0;
  hangUpSignal = 0;
}
