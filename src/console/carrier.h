// Call supervision: carrier watch, keyboard idle watch, hang-up and off-hook.
#pragma once

#include <cstdint>

void CheckCarrier();
[[noreturn]] void KeyboardTimeExpired();
void HangUp();
void GoOffHook();
void ForcedDisconnect();

// The idle watch of one GetKey wait.
struct IdleWatch {
  int32_t Start = 0;
  int32_t LastSeen = 0;
};
void StartIdleWatch(IdleWatch& watch);
void IdleWatchPass(IdleWatch& watch);
