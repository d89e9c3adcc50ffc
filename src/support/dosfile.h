// DOS-style file calls on host descriptors: shared (unlocked) opens with five
// tries, -1 results, and one console line " DOS error [...] on file [...] " for
// every failed call. DosFileName keeps the last name for error reports.
#pragma once

#include <cstdint>
#include <string>

enum DosOpenMode { DosRead_ = 0, DosWriteMode = 1, DosReadWrite = 2 };

// The longest name the host takes (its path limit). Names up to it are used
// whole; a longer one is refused with a run-time error whose report names it,
// and is never used cut.
constexpr size_t HostNameLimit = 4095;
void RefuseLongName(const std::string& name);
// Lines of the board's and the door's files that name a file are read up to
// this, so a name past the host's limit is refused rather than cut.
constexpr size_t PathLineLimit = HostNameLimit + 1;

void SetFileName(const std::string& name);
bool DosFileExists(const std::string& name);
int DosOpen(const std::string& name, int mode);
int DosCreate(const std::string& name);
int DosRead(int handle, void* buffer, int count);
int DosWrite(int handle, const void* buffer, int count);  // bytes written, -1 on failure
void DosSeek(int handle, int32_t offset, int method);
void DosSeekRecord(int handle, uint16_t record, uint16_t size, int method);
uint32_t DosPosition();
void SeekBeforeEofMark(int handle);
// Cuts the file to size bytes and leaves the position there (DOS: a
// zero-byte write at that position).
void DosTruncate(int handle, uint32_t size);
void DosClose(int handle);
void DosDelete(const std::string& name);
// The DOS error code of the last failed call (2 for a missing file that
// DosOpen did not try), 0 before any failure.
int DosLastError();
