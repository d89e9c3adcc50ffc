// Call supervision: carrier watch, keyboard idle watch, hang-up and off-hook.
#pragma once

#include <cstdint>

void CheckCarrier();
[[noreturn]] void KeyboardTimeExpired();
void HangUp();
void GoOffHook();
void ForcedDisconnect();
// For a caller log the door writes alone (a drop-file start): a hang-up that
// ended the call silently (noticed at a prompt or by a board's signal) is
// reported as one noticed on output is.
void LogSilentCarrierLoss();

// The idle watch of one GetKey wait.
struct IdleWatch {
  int32_t Start = 0;
  int32_t LastSeen = 0;
};
void StartIdleWatch(IdleWatch& watch);
// The watch over waits for the caller to take output (see the serial
// driver): a caller who takes nothing ends the call on the time limit and
// the keyboard time-out, as one who types nothing does at a prompt.
void WatchOutputWait(int32_t waitedSeconds);
void IdleWatchPass(IdleWatch& watch);
