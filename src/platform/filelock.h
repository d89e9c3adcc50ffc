// Advisory record locks on a region of an open file, so that two nodes never
// interleave a read and a write of the same USERS record. The locks belong to
// the open file (not the process), so two opens in one program also exclude
// each other.
#pragma once

#include <cstdint>

// One attempt, without waiting: true when the region is now locked.
bool TryLockRegion(int fd, int64_t offset, int64_t length, bool exclusive);
void UnlockRegion(int fd, int64_t offset, int64_t length);
